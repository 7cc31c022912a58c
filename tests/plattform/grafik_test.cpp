/*
 * Checks that software_rasterer tells CPU rendering from a graphics card by the renderer string
 * alone: a software renderer's name counts in upper or lower case and in the middle of the string,
 * while an empty string does not count as software.
 */
#include <gtest/gtest.h>

#include "plattform/grafik.h"

namespace vx::gl {
namespace {

TEST(SoftwareRasterer, RendererNamen) {
    struct Fall {
        const char* renderer;
        bool software;
    };
    const Fall faelle[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE", true},
        {"softpipe", true},
        {"Gallium 0.4 on swrast", true},
        // LLVM in a hardware driver's name is its shader compiler.
        {"AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"", false},
    };
    for (const Fall& f : faelle) EXPECT_EQ(software_rasterer(f.renderer), f.software) << f.renderer;
}

}  // namespace
}  // namespace vx::gl
