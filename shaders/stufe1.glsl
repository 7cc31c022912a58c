// Stage 1 (SDR): the decoded planes into the intermediate texture, the
// processor's integer arithmetic bit for bit. Output bytes B, G, R, 255.
layout(std140, binding = 0) uniform Format {
    uint sub;       // 0 4:4:4, 1 4:2:0, 2 folded 4:4:4 in a 4:2:0 frame
    uint schieb;    // 0 for 8-bit, 8 for 16-bit samples
    uint begrenzt;  // expand limited range
    uint frei;
    ivec4 c;        // 16.16: Cr->R, Cb->G, Cr->G, Cb->B
} fmt;

layout(binding = 0) uniform usampler2D ebene0;  // luma
layout(binding = 1) uniform usampler2D ebene1;  // Cb, Cr pairs

// A folded picture's luma is the rounded mean of its 2 x 2 block, taken on
// the carrying bits.
uint luma_lesen(ivec2 xy, uint sub, uint fuell) {
    if (sub == 2u) {
        ivec2 p = xy * 2;
        uint a = texelFetch(ebene0, p, 0).r >> fuell;
        uint b = texelFetch(ebene0, p + ivec2(1, 0), 0).r >> fuell;
        uint c = texelFetch(ebene0, p + ivec2(0, 1), 0).r >> fuell;
        uint d = texelFetch(ebene0, p + ivec2(1, 1), 0).r >> fuell;
        return ((a + b + c + d + 2u) >> 2) << fuell;
    }
    return texelFetch(ebene0, xy, 0).r;
}

uvec4 ps_umrechnen() {
    ivec2 xy = ivec2(gl_FragCoord.xy);
    ivec2 cxy = fmt.sub == 1u ? xy >> 1 : xy;
    uint fuell = fmt.schieb == 8u ? 6u : 0u;
    int y = int(luma_lesen(xy, fmt.sub, fuell) >> fmt.schieb);
    uvec2 ch = texelFetch(ebene1, cxy, 0).rg >> fmt.schieb;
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
