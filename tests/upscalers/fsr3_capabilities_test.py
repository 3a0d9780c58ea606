"""The wrapper's capability record against vulkaninfo's own report of the same device (the first one)."""
import os
import re
import subprocess
import sys

probe = dict(line.split() for line in subprocess.run([os.environ["FSR3_CAPS_PROBE"]], check=True,
                                                     capture_output=True, text=True).stdout.splitlines())
probe = {k: int(v) for k, v in probe.items()}
# Without a display: the device's properties need none, and a busy X server turning a client away would fail the run.
quiet = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
run = subprocess.run(["vulkaninfo"], capture_output=True, text=True, env=quiet)
if run.returncode != 0:
    sys.exit(f"vulkaninfo failed ({run.returncode}): {run.stderr[-2000:]}")
info = run.stdout

def value(name):
    match = re.search(r"^\s*" + name + r"\s*=\s*(\S+)(?:\s*\((\d+)\))?", info, re.M)
    if not match:
        sys.exit(f"vulkaninfo reports no {name}")
    text, number = match.group(1), match.group(2)
    if number is not None:
        return int(number)
    if text in ("true", "false"):
        return 1 if text == "true" else 0
    return int(text, 0)

failures = []
for name in ["apiVersion", "driverVersion", "vendorID", "deviceID", "subgroupSize", "minSubgroupSize",
             "maxSubgroupSize", "subgroupSizeControl", "computeFullSubgroups", "shaderFloat16", "shaderInt8",
             "storageBuffer8BitAccess", "uniformAndStorageBuffer8BitAccess", "shaderIntegerDotProduct",
             "integerDotProduct8BitSignedAccelerated", "timelineSemaphore", "synchronization2"]:
    if probe[name] != value(name):
        failures.append(f"{name}: wrapper {probe[name]}, vulkaninfo {value(name)}")

# The subgroup summary: compute stage and the six operations.
stages = re.search(r"supportedStages: count = \d+\n((?:\t\t\S+\n)+)", info).group(1).split()
ops = re.search(r"supportedOperations: count = \d+\n((?:\t\t\S+\n)+)", info).group(1).split()
wanted = {"SUBGROUP_FEATURE_" + op + "_BIT" for op in ["BASIC", "VOTE", "ARITHMETIC", "BALLOT", "SHUFFLE", "QUAD"]}
expected_ops = int("SHADER_STAGE_COMPUTE_BIT" in stages and wanted <= set(ops))
if probe["subgroupOperations"] != expected_ops:
    failures.append(f"subgroupOperations: wrapper {probe['subgroupOperations']}, vulkaninfo {expected_ops}")
write_without_format = value("shaderStorageImageWriteWithoutFormat")
expected_upscale = int(probe["computeQueue"] and expected_ops and probe["formatsSupported"] and write_without_format)
if probe["upscaleSupported"] != expected_upscale:
    failures.append(f"upscaleSupported: wrapper {probe['upscaleSupported']}, expected {expected_upscale}")
if failures:
    sys.exit("\n".join(failures))
print(f"{len(probe)} fields agree with vulkaninfo")
