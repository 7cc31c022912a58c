#version 450 core
// One triangle that covers the whole target, without a vertex buffer.
void main() {
    int i = gl_VertexID;
    vec2 p = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
