// Positions from the vertex stream, as the test vertex shader reads them through its V#, for the reference draws.
#version 450

layout(location = 0) in vec4 position;

void main() {
    gl_Position = position;
}
