#version 450

// One triangle that covers the viewport: vertices 0, 1, 2 land on (-1,-1), (3,-1), (-1,3), with uv 0..1 across the
// viewport. No vertex buffers.
layout(location = 0) out vec2 uv;

void main() {
    const vec2 pos = vec2(float((gl_VertexIndex & 1) << 2), float((gl_VertexIndex & 2) << 1));
    gl_Position = vec4(pos - vec2(1.0, 1.0), 0.0, 1.0);
    uv = pos * 0.5;
}
