"""Console symbol NIDs: the 11-character name hash the console's import tables use."""

import hashlib

# The console appends this constant to every name before hashing.
NID_SALT = bytes.fromhex("518D64A635DED8C1E6B039B1C3E55230")
NID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"


def nid(name):
    """Return the NID of a symbol name (str or bytes)."""
    if isinstance(name, str):
        name = name.encode("utf-8")
    digest = hashlib.sha1(name + NID_SALT).digest()
    return nid_of_hash(int.from_bytes(digest[:8], "little"))


def nid_of_hash(value):
    """Return the NID text of a 64-bit name hash (what a "Func_" name's sixteen hex digits give)."""
    # Ten 6-bit characters from the top of the 64-bit value, then the low 4 bits scaled to the alphabet.
    chars = [NID_ALPHABET[(value >> (58 - 6 * i)) & 0x3F] for i in range(10)]
    chars.append(NID_ALPHABET[(value & 0xF) * 4])
    return "".join(chars)


if __name__ == "__main__":
    import sys

    for arg in sys.argv[1:]:
        print(f"{nid(arg)} {arg}")
