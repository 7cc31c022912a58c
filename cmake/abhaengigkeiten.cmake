# Every library comes from Debian's packages (scripts/abhaengigkeiten.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(VX_X11 REQUIRED IMPORTED_TARGET x11 xcb xcb-randr xext xdamage xfixes xrandr xtst xi xscrnsaver)
pkg_check_modules(VX_CODEC REQUIRED IMPORTED_TARGET x264 x265 libavcodec libavutil libswscale)
pkg_check_modules(VX_SCHRIFT REQUIRED IMPORTED_TARGET freetype2 fontconfig icu-uc)
pkg_check_modules(VX_SDL REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(VX_GL REQUIRED IMPORTED_TARGET opengl egl)
pkg_check_modules(VX_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(VX_PULSE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
# The desktop's event sounds from the freedesktop sound theme.
pkg_check_modules(VX_KLANG REQUIRED IMPORTED_TARGET libcanberra)
pkg_check_modules(VX_TBB REQUIRED IMPORTED_TARGET tbb)
