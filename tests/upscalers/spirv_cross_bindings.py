#!/usr/bin/env python3
"""Turns `spirv-cross --reflect` JSON into one line per binding: binding number, resource kind, set, name."""
import json
import sys

KINDS = {
    "separate_images": "sampled_image",
    "images": "storage_image",
    "separate_samplers": "sampler",
    "ssbos": "storage_buffer",
    "ubos": "uniform_buffer",
    "textures": "combined_image_sampler",
}

reflection = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as out:
    for section, kind in KINDS.items():
        for resource in reflection.get(section, []):
            out.write(f"{resource['binding']} {kind} {resource.get('set', 0)} {resource['name']}\n")
