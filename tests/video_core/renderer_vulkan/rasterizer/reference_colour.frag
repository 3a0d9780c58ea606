// The colour in the push data, as the test pixel shader writes the colour in its user data.
#version 450

layout(push_constant) uniform Push {
    vec4 colour;
};
layout(location = 0) out vec4 target;

void main() {
    target = colour;
}
