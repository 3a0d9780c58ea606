#version 450

// Alpha 1 over a picture already in the attachment: the pipeline writes only the alpha channel.
layout(location = 0) out vec4 color;

void main() {
    color = vec4(0.0, 0.0, 0.0, 1.0);
}
