/* Preloaded into the program by a test: an encoder call on the decoders'
 * timing thread never returns, as one picture of a 10-bit probe on a
 * heavily loaded machine seems to. Everywhere else the real encoders run.
 * When VX_HAENGER_MELDUNG names a file, it is created once the timing is
 * caught, so that the test knows the program is in that state. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <x264.h>
#include <x265.h>

static int auf_dem_zeitmessfaden(void) {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return strcmp(name, "vx-decodertempo") == 0;
}

static void fuer_immer_haengen(void) {
    const char* meldung = getenv("VX_HAENGER_MELDUNG");
    if (meldung) {
        int fd = open(meldung, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    for (;;) pause();
}

typedef int (*x264_kodieren)(x264_t*, x264_nal_t**, int*, x264_picture_t*, x264_picture_t*);

int x264_encoder_encode(x264_t* h, x264_nal_t** nal, int* n, x264_picture_t* ein, x264_picture_t* aus) {
    if (auf_dem_zeitmessfaden()) fuer_immer_haengen();
    x264_kodieren echt = (x264_kodieren)dlsym(RTLD_NEXT, "x264_encoder_encode");
    return echt(h, nal, n, ein, aus);
}

/* x265's entry carries its build number in the name. */
#define NAME_TEXT(n) #n
#define NAME(n) NAME_TEXT(n)

typedef const x265_api* (*x265_holen)(int);
static x265_api kopien[2];
static int (*echt_x265[2])(x265_encoder*, x265_nal**, uint32_t*, x265_picture*, x265_picture*);

static int x265_kodieren_8(x265_encoder* e, x265_nal** nal, uint32_t* n, x265_picture* ein, x265_picture* aus) {
    if (auf_dem_zeitmessfaden()) fuer_immer_haengen();
    return echt_x265[0](e, nal, n, ein, aus);
}
static int x265_kodieren_10(x265_encoder* e, x265_nal** nal, uint32_t* n, x265_picture* ein, x265_picture* aus) {
    if (auf_dem_zeitmessfaden()) fuer_immer_haengen();
    return echt_x265[1](e, nal, n, ein, aus);
}

static pthread_mutex_t sperre = PTHREAD_MUTEX_INITIALIZER;

const x265_api* x265_api_get(int bits) {
    x265_holen echt = (x265_holen)dlsym(RTLD_NEXT, NAME(x265_api_get));
    const x265_api* api = echt(bits);
    if (!api) return api;
    const int i = api->bit_depth > 8 ? 1 : 0;
    pthread_mutex_lock(&sperre);
    if (!echt_x265[i]) {
        kopien[i] = *api;
        echt_x265[i] = api->encoder_encode;
        kopien[i].encoder_encode = i ? x265_kodieren_10 : x265_kodieren_8;
    }
    pthread_mutex_unlock(&sperre);
    return &kopien[i];
}
