#version 450

// Samples one coordinate, nearest and at level 0, and stores the result.
layout(local_size_x = 1) in;
layout(binding = 0) uniform texture2D image;
layout(binding = 1) uniform sampler border_sampler;
layout(std430, binding = 2) writeonly buffer Result {
    vec4 color;
};
layout(push_constant) uniform Coordinate {
    vec2 uv;
};

void main() {
    color = textureLod(sampler2D(image, border_sampler), uv, 0.0);
}
