// Stage 1 (SDR): the decoded planes into the intermediate texture, the
// processor's integer arithmetic bit for bit. Output bytes B, G, R, 255.
layout(std140, binding = 0) uniform Format {
    uint sub;       // 0 4:4:4, 1 4:2:0, 2 folded 4:4:4 in a 4:2:0 frame
    uint schieb;    // 0 for 8-bit, 8 for 16-bit samples
    uint begrenzt;  // expand limited range
    uint lage;      // bit 0 Cb, Cr on planes of their own, bit 1 16-bit values in the low bits
    ivec4 c;        // 16.16: Cr->R, Cb->G, Cr->G, Cb->B
} fmt;

layout(binding = 0) uniform usampler2D ebene0;  // luma
layout(binding = 1) uniform usampler2D ebene1;  // Cb, Cr pairs, or Cb alone
layout(binding = 3) uniform usampler2D ebene2;  // Cr when on its own plane

// A sample as the bi-planar layout holds it: a 10-bit value in the low
// bits moves to the upper bits, bits above it are dropped.
uint roh(uint t, uint lage) { return (lage & 2u) != 0u ? (t & 1023u) << 6 : t; }

// A folded picture's luma is the rounded mean of its 2 x 2 block, taken on
// the carrying bits.
uint luma_lesen(ivec2 xy, uint sub, uint fuell, uint lage) {
    if (sub == 2u) {
        ivec2 p = xy * 2;
        uint a = roh(texelFetch(ebene0, p, 0).r, lage) >> fuell;
        uint b = roh(texelFetch(ebene0, p + ivec2(1, 0), 0).r, lage) >> fuell;
        uint c = roh(texelFetch(ebene0, p + ivec2(0, 1), 0).r, lage) >> fuell;
        uint d = roh(texelFetch(ebene0, p + ivec2(1, 1), 0).r, lage) >> fuell;
        return ((a + b + c + d + 2u) >> 2) << fuell;
    }
    return roh(texelFetch(ebene0, xy, 0).r, lage);
}

uvec2 chroma_lesen(ivec2 cxy, uint lage) {
    if ((lage & 1u) != 0u)
        return uvec2(roh(texelFetch(ebene1, cxy, 0).r, lage), roh(texelFetch(ebene2, cxy, 0).r, lage));
    return texelFetch(ebene1, cxy, 0).rg;
}

uvec4 ps_umrechnen() {
    ivec2 xy = ivec2(gl_FragCoord.xy);
    ivec2 cxy = fmt.sub == 1u ? xy >> 1 : xy;
    uint fuell = fmt.schieb == 8u ? 6u : 0u;
    int y = int(luma_lesen(xy, fmt.sub, fuell, fmt.lage) >> fmt.schieb);
    uvec2 ch = chroma_lesen(cxy, fmt.lage) >> fmt.schieb;
    int cb = int(ch.x) - 128;
    int cr = int(ch.y) - 128;
    if (fmt.begrenzt != 0u) {
        y = ((y - 16) * 76309 + 32768) >> 16;
        cb = (cb * 74606 + 32768) >> 16;
        cr = (cr * 74606 + 32768) >> 16;
    }
    int r = y + ((fmt.c.x * cr) >> 16);
    int g = y - ((fmt.c.y * cb + fmt.c.z * cr) >> 16);
    int b = y + ((fmt.c.w * cb) >> 16);
    return uvec4(uint(clamp(b, 0, 255)), uint(clamp(g, 0, 255)), uint(clamp(r, 0, 255)), 255u);
}
