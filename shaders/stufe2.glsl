// Stage 2: the intermediate texture fitted into the target on the
// background, the drawn interface over it; the processor blit's rules.
layout(std140, binding = 0) uniform Anzeige {
    ivec4 rect;     // picture inside the target: x, y, width, height
    uvec2 bild;     // size of the intermediate texture
    uvec2 schritt;  // 16.16 source step
    uint modus;     // bit 0 picture, bit 1 interface
    uint grund;     // background 0x00RRGGBB
    uint fenster;   // the target is the window: row 0 at the bottom, 8-bit sRGB
    uint zielhoehe;
} anz;

layout(binding = 0) uniform usampler2D zwischen;     // B, G, R, A
layout(binding = 1) uniform usampler2D oberflaeche;  // B, G, R, T (premultiplied)
layout(binding = 2) uniform sampler2D zwischen_f;    // linear extended Display P3

// ((a(1-wx) + b wx)(1-wy) + (c(1-wx) + d wx) wy) >> 32 with exact 40-bit
// products, split into 32-bit halves.
uint kanal(uint a, uint b, uint c, uint d, uint wx, uint wy) {
    uint oben = a * (65536u - wx) + b * wx;
    uint unten = c * (65536u - wx) + d * wx;
    uint hi1, lo1, hi2, lo2, uebertrag;
    umulExtended(oben, 65536u - wy, hi1, lo1);
    umulExtended(unten, wy, hi2, lo2);
    uaddCarry(lo1, lo2, uebertrag);
    return (hi1 + hi2 + uebertrag) & 255u;
}

ivec2 zielpunkt() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (anz.fenster != 0u) p.y = int(anz.zielhoehe) - 1 - p.y;
    return p;
}

bool im_bild(ivec2 p, out uvec2 q0, out uvec2 q1, out uvec2 w) {
    ivec2 q = p - anz.rect.xy;
    if ((anz.modus & 1u) == 0u || any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, anz.rect.zw))) return false;
    uvec2 f = uvec2(q) * anz.schritt;
    q0 = f >> 16u;
    q1 = min(q0 + 1u, anz.bild - 1u);
    w = f & 65535u;
    return true;
}

vec4 ps_anzeigen() {
    ivec2 p = zielpunkt();
    uvec3 farbe = uvec3((anz.grund >> 16) & 255u, (anz.grund >> 8) & 255u, anz.grund & 255u);
    uvec2 q0, q1, w;
    if (im_bild(p, q0, q1, w)) {
        uvec3 a = texelFetch(zwischen, ivec2(q0), 0).zyx;
        if (w.x == 0u && w.y == 0u) {
            farbe = a;
        } else {
            uvec3 b = texelFetch(zwischen, ivec2(q1.x, q0.y), 0).zyx;
            uvec3 c = texelFetch(zwischen, ivec2(q0.x, q1.y), 0).zyx;
            uvec3 d = texelFetch(zwischen, ivec2(q1), 0).zyx;
            farbe = uvec3(kanal(a.x, b.x, c.x, d.x, w.x, w.y), kanal(a.y, b.y, c.y, d.y, w.x, w.y),
                          kanal(a.z, b.z, c.z, d.z, w.x, w.y));
        }
    }
    if ((anz.modus & 2u) != 0u) {
        uvec4 o = texelFetch(oberflaeche, p, 0);
        farbe = min((farbe * o.w + 127u) / 255u + o.zyx, uvec3(255u));
    }
    return vec4(vec3(farbe) / 255.0, 1.0);
}
