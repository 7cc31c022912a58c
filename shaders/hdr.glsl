// HDR10: PQ pictures tone-mapped to SDR (BT.709, sRGB) or kept in linear
// extended Display P3 for a screen with headroom. The constants above come
// from the processor's HDR module.
layout(std140, binding = 0) uniform Hdr {
    vec4 m0, m1, m2;  // linear-light matrix rows, source to target primaries
    vec4 ycc;         // R' = Y + x Cr, G' = Y - y Cb - z Cr, B' = Y + w Cb
    uint sub;
    uint acht;        // 8-bit samples
    uint begrenzt;
    uint lage;        // as in stage 1
    float kehr_weiss;
    float hs;
    float hd;
    float frei2;
} hdrw;

float pq_nit(float e) {
    e = clamp(e, 0.0, 1.0);
    float p = pow(max(e, 1e-30), 1.0 / PQ_M2);
    float n = max(p - PQ_C1, 0.0);
    float d = PQ_C2 - PQ_C3 * p;
    return pow(max(n / d, 1e-30), 1.0 / PQ_M1) * PQ_SPITZE_NIT;
}

float abbilden(float m, float hs, float hd) {
    if (hs <= hd) return min(m, hd);
    float d = hd - KNIE;
    if (d <= 0.0) return min(m, hd);
    if (m <= KNIE) return m;
    float e = m - KNIE;
    float s = hs - KNIE;
    return min(KNIE + e * (1.0 + (d * e) / (s * s)) / (1.0 + e / d), hd);
}

vec3 rgb_abbilden(vec3 c, float hs, float hd) {
    float m = max(c.r, max(c.g, c.b));
    if (!(m > 0.0)) return c;
    return c * (abbilden(m, hs, hd) / m);
}

float srgb_oetf(float l) {
    l = clamp(l, 0.0, 1.0);
    return l <= 0.0031308 ? 12.92 * l : 1.055 * pow(l, 1.0 / 2.4) - 0.055;
}

float srgb_eotf(float v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }

vec3 p3_aus_709(vec3 c) { return vec3(dot(P3_AUS_709_R, c), dot(P3_AUS_709_G, c), dot(P3_AUS_709_B, c)); }

vec3 bt709_aus_p3(vec3 c) { return inverse(transpose(mat3(P3_AUS_709_R, P3_AUS_709_G, P3_AUS_709_B))) * c; }

vec3 matrix_mal(vec3 c) { return vec3(dot(hdrw.m0.xyz, c), dot(hdrw.m1.xyz, c), dot(hdrw.m2.xyz, c)); }

vec3 pq_relativ() {
    ivec2 xy = ivec2(gl_FragCoord.xy);
    ivec2 cxy = hdrw.sub == 1u ? xy >> 1 : xy;
    uint l = luma_lesen(xy, hdrw.sub, hdrw.acht != 0u ? 0u : 6u, hdrw.lage);
    uvec2 ch = chroma_lesen(cxy, hdrw.lage);
    uvec3 d = hdrw.acht != 0u ? uvec3(l, ch) << 2u : uvec3(l, ch) >> 6u;
    float y, cb, cr;
    if (hdrw.begrenzt != 0u) {
        y = float(int(d.x) - 64) / 876.0;
        cb = float(int(d.y) - 512) / 896.0;
        cr = float(int(d.z) - 512) / 896.0;
    } else {
        y = float(d.x) / 1023.0;
        cb = float(int(d.y) - 512) / 1023.0;
        cr = float(int(d.z) - 512) / 1023.0;
    }
    vec3 e = vec3(y + hdrw.ycc.x * cr, y - hdrw.ycc.y * cb - hdrw.ycc.z * cr, y + hdrw.ycc.w * cb);
    return vec3(pq_nit(e.r), pq_nit(e.g), pq_nit(e.b)) * hdrw.kehr_weiss;
}

uvec4 ps_umrechnen_hdr_sdr() {
    vec3 c = matrix_mal(rgb_abbilden(pq_relativ(), hdrw.hs, min(hdrw.hd, 1.0)));
    uvec3 k = uvec3(floor(vec3(srgb_oetf(c.r), srgb_oetf(c.g), srgb_oetf(c.b)) * 255.0 + 0.5));
    return uvec4(k.b, k.g, k.r, 255u);
}

// Each value rounded to the nearest half here, not cut by the target.
vec3 halb(vec3 c) { return vec3(unpackHalf2x16(packHalf2x16(c.rg)), unpackHalf2x16(packHalf2x16(vec2(c.b, 0.0))).x); }

vec4 ps_umrechnen_hdr_edr() {
    vec3 c = max(matrix_mal(rgb_abbilden(pq_relativ(), hdrw.hs, hdrw.hd)), vec3(0.0));
    return vec4(halb(c), 1.0);
}

vec4 ps_anzeigen_edr() {
    ivec2 p = zielpunkt();
    vec3 g = vec3(float((anz.grund >> 16) & 255u), float((anz.grund >> 8) & 255u), float(anz.grund & 255u)) / 255.0;
    vec3 farbe = p3_aus_709(vec3(srgb_eotf(g.r), srgb_eotf(g.g), srgb_eotf(g.b)));
    uvec2 q0, q1, w;
    if (im_bild(p, q0, q1, w)) {
        vec2 f = vec2(w) / 65536.0;
        vec3 a = texelFetch(zwischen_f, ivec2(q0), 0).rgb;
        vec3 b = texelFetch(zwischen_f, ivec2(q1.x, q0.y), 0).rgb;
        vec3 c = texelFetch(zwischen_f, ivec2(q0.x, q1.y), 0).rgb;
        vec3 d = texelFetch(zwischen_f, ivec2(q1), 0).rgb;
        farbe = mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
    }
    if ((anz.modus & 2u) != 0u) {
        uvec4 o = texelFetch(oberflaeche, p, 0);
        float t = float(o.w) / 255.0;
        float deckung = 1.0 - t;
        vec3 c = vec3(o.zyx) / 255.0;
        vec3 lin;
        if (deckung > 0.5 / 255.0) {
            vec3 u = min(c / deckung, vec3(1.0));
            lin = vec3(srgb_eotf(u.r), srgb_eotf(u.g), srgb_eotf(u.b)) * deckung;
        } else {
            lin = vec3(srgb_eotf(c.r), srgb_eotf(c.g), srgb_eotf(c.b));
        }
        farbe = farbe * t + p3_aus_709(lin);
    }
    // The window's buffer holds 8-bit sRGB BT.709: there the picture shows
    // as far as SDR white, and what lies above it is cut.
    if (anz.fenster != 0u) {
        vec3 c = bt709_aus_p3(farbe);
        return vec4(srgb_oetf(c.r), srgb_oetf(c.g), srgb_oetf(c.b), 1.0);
    }
    return vec4(farbe, 1.0);
}
