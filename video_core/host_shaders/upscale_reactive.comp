#version 450

// The reactive mask for FSR 3.1: how much the blended draws changed each pixel of the opaque scene.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0, rgba16f) readonly uniform image2D opaque;
layout(binding = 1, rgba16f) readonly uniform image2D scene;
layout(binding = 2) writeonly uniform image2D reactive;  // written without a declared format

layout(push_constant, std430) uniform Params {
    float scale;
    float max_value;
    float threshold;
} pc;

float Max3(vec3 v) {
    return max(v.x, max(v.y, v.z));
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= imageSize(scene).x || p.y >= imageSize(scene).y)
        return;
    const vec3 before = max(imageLoad(opaque, p).rgb, vec3(0.0));
    const vec3 after = max(imageLoad(scene, p).rgb, vec3(0.0));
    const float change = Max3(abs(after - before)) / max(max(Max3(after), Max3(before)), 0.001);
    const float value = change * pc.scale;
    imageStore(reactive, p, vec4(value < pc.threshold ? 0.0 : min(value, pc.max_value)));
}
