#!/usr/bin/env python3
"""Writes the instruction builders of Sirit::Module from the SPIR-V grammar files.

One builder per core instruction that goes into a function body, named after its opcode, and one per instruction
of the extended instruction sets the back end imports. The hand-written part of the module covers the instructions
that belong to the module's global sections (types, constants, annotations, debug, mode setting) or that need
bookkeeping (labels, functions, variables, phis).

usage: gen_ops.py GRAMMAR_DIR OUTPUT
"""
import json
import os
import re
import sys

# Instructions the module writes by hand.
MANUAL = {
    "OpLabel", "OpFunction", "OpFunctionParameter", "OpFunctionEnd", "OpVariable", "OpPhi", "OpExtInst",
}
# Grammar classes whose instructions live in global sections or are not meant for shaders.
SKIPPED_CLASSES = {
    "Type-Declaration", "Constant-Creation", "Annotation", "Debug", "Mode-Setting", "Extension", "@exclude",
}
SKIPPED_PREFIXES = ("OpType", "OpConstant", "OpSpecConstant", "OpDecorate", "OpMemberDecorate")

# The extended instruction sets: grammar file, getter, import name. Which of them need an OpExtension is decided
# by the module (ImportExtInst).
EXT_SETS = [
    ("extinst.glsl.std.450.grammar.json", "GetGLSLstd450", "GLSL.std.450"),
    ("extinst.spv-amd-shader-trinary-minmax.grammar.json", "GetAmdShaderTrinaryMinmax",
     "SPV_AMD_shader_trinary_minmax"),
    ("extinst.spv-amd-gcn-shader.grammar.json", "GetAmdGcnShader", "SPV_AMD_gcn_shader"),
    ("extinst.spv-amd-shader-explicit-vertex-parameter.grammar.json", "GetAmdShaderExplicitVertexParameter",
     "SPV_AMD_shader_explicit_vertex_parameter"),
    ("extinst.nonsemantic.debugprintf.grammar.json", "GetNonSemanticDebugPrintf", "NonSemantic.DebugPrintf"),
]

# Mask kinds some of whose bits take operands of their own; filled from the grammar.
MASKS_WITH_PARAMETERS = set()

ID_KINDS = {"IdRef", "IdScope", "IdMemorySemantics"}
CPP_KEYWORDS = {
    "default", "operator", "and", "or", "not", "xor", "delete", "new", "union", "class", "this", "signed",
    "unsigned", "int", "float", "bool", "char", "const", "return", "case", "switch", "struct", "register", "object",
}


def param_name(operand, index, taken):
    raw = operand.get("name", "").split("\n")[0]
    name = re.sub(r"[^0-9a-zA-Z]+", "_", raw.strip("'+ ,.")).strip("_").lower()
    if not name:
        name = re.sub(r"(?<!^)(?=[A-Z])", "_", operand["kind"]).lower()
    if name[0].isdigit():
        name = f"operand{index}"
    if name in CPP_KEYWORDS:
        name += "_"
    while name in taken:
        name += "_"
    taken.add(name)
    return name


def split_operands(operands, kinds, masks_with_parameters):
    """Typed leading parameters, and whether a trailing pack takes the rest: optional and variadic operands,
    pairs, and what follows a mask (the mask's own operands). A required mask is a typed parameter itself, except
    image operands, which the caller may pass as one Sirit::ImageOperands."""
    fixed = []
    for index, operand in enumerate(operands):
        kind = operand["kind"]
        category = kinds[kind]
        if operand.get("quantifier") or category == "Composite" or kind == "ImageOperands":
            return fixed, True
        fixed.append((index, operand))
        if category == "BitEnum" and (kind in masks_with_parameters or index + 1 < len(operands)):
            return fixed, True
    return fixed, False


def cpp_type(kind, kinds):
    if kind in ID_KINDS:
        return "Id"
    if kind == "LiteralInteger":
        return "std::uint32_t"
    if kind == "LiteralString":
        return "std::string_view"
    if kinds[kind] == "ValueEnum":
        return f"spv::{kind}"
    if kinds[kind] == "BitEnum":
        return f"spv::{kind}Mask"
    raise ValueError(f"no parameter type for operand kind {kind}")


def builder(name, emit_call, has_result, operands, kinds, prefix_args, fixed_result_type=None):
    """One member function: `prefix_args` are the words the call puts before the operands; `fixed_result_type`
    is the expression of a result type the caller does not choose."""
    has_type = bool(operands) and operands[0]["kind"] == "IdResultType"
    if has_type:
        operands = operands[1:]
    if fixed_result_type:
        has_type = False
        prefix_args = [fixed_result_type] + prefix_args
    if operands and operands[0]["kind"] == "IdResult":
        operands = operands[1:]
    fixed, trailing = split_operands(operands, kinds, MASKS_WITH_PARAMETERS)
    taken = {"result_type", "operands"}
    params = ["Id result_type"] if has_type else []
    args = ["result_type"] if has_type else []
    args += prefix_args
    for index, operand in fixed:
        pname = param_name(operand, index, taken)
        params.append(f"{cpp_type(operand['kind'], kinds)} {pname}")
        args.append(pname)
    if trailing:
        params.append("const Operands&... operands")
        args.append("operands...")
    ret = "Id" if has_result else "void"
    lines = []
    if trailing:
        lines.append("template <typename... Operands>")
    lines.append(f"{ret} {name}({', '.join(params)}) {{")
    lines.append(f"    {'return ' if has_result else ''}{emit_call}({', '.join(args)});")
    lines.append("}")
    return "\n".join(lines)


def core_builders(grammar, kinds):
    out = []
    for inst in grammar["instructions"]:
        opname = inst["opname"]
        if opname in MANUAL or inst["class"] in SKIPPED_CLASSES or opname.startswith(SKIPPED_PREFIXES):
            continue
        operands = inst.get("operands", [])
        op_kinds = [o["kind"] for o in operands]
        has_result = "IdResult" in op_kinds
        if has_result and "IdResultType" not in op_kinds:
            raise ValueError(f"{opname}: a result without a result type is not a function-body instruction")
        opcode = inst["opcode"]
        if has_result:
            out.append(builder(opname, f"CodeResult<{opcode}>", True, operands, kinds, []))
        else:
            out.append(builder(opname, f"CodeVoid<{opcode}>", False, operands, kinds, []))
    return out


def ext_builders(grammar_dir, kinds, core_names):
    out = []
    for file_name, getter, import_name in EXT_SETS:
        grammar = json.load(open(os.path.join(grammar_dir, file_name)))
        out.append(f"// {import_name}, imported on first use.")
        out.append(f"Id {getter}() {{\n    return ImportExtInst(\"{import_name}\");\n}}")
        for inst in grammar["instructions"]:
            name = "Op" + inst["opname"]
            if name in core_names:
                raise ValueError(f"{name} of {import_name} collides with a core opcode")
            operands = [{"kind": "IdResultType"}, {"kind": "IdResult"}] + inst.get("operands", [])
            # Non-semantic instructions always have the void type.
            void_type = "TypeVoid()" if import_name.startswith("NonSemantic.") else None
            out.append(builder(name, "CodeResult<12>", True, operands, kinds,
                               [f"{getter}()", f"std::uint32_t{{{inst['opcode']}}}"], void_type))
    return out


def main():
    grammar_dir, output = sys.argv[1], sys.argv[2]
    grammar = json.load(open(os.path.join(grammar_dir, "spirv.core.grammar.json")))
    kinds = {k["kind"]: k["category"] for k in grammar["operand_kinds"]}
    MASKS_WITH_PARAMETERS.update(
        k["kind"] for k in grammar["operand_kinds"]
        if k["category"] == "BitEnum" and any(e.get("parameters") for e in k.get("enumerants", [])))
    core_names = {i["opname"] for i in grammar["instructions"]}
    body = core_builders(grammar, kinds) + ext_builders(grammar_dir, kinds, core_names)
    text = ("// Generated by spirv_builder/gen_ops.py from the SPIR-V grammar files; included inside "
            "Sirit::Module.\n\n" + "\n\n".join(body) + "\n")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    if os.path.exists(output) and open(output).read() == text:
        return
    with open(output, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
