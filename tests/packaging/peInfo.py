#!/usr/bin/env python3
"""Reads what a Windows program file says of itself: its machine, its subsystem and the strings of
its version resource, one "name=value" a line:  peInfo.py PROGRAM.exe"""
import struct
import sys

MACHINES = {0x14C: "i386", 0x8664: "x86-64"}
SUBSYSTEMS = {2: "gui", 3: "console"}
RESOURCE_DIRECTORY = 2
VERSION_TYPE = 16


def sections(data, header):
    count, optional_size = struct.unpack_from("<H12xH", data, header + 6)
    start = header + 24 + optional_size
    for index in range(count):
        size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, start + 40 * index + 8)
        yield address, max(size, raw_size), raw_offset


def file_offset(data, header, address):
    for start, size, raw in sections(data, header):
        if start <= address < start + size:
            return raw + address - start
    raise ValueError("address outside every section")


def first_leaf(data, base, directory, type_id=None):
    """Follows the resource tree from its root to the first data entry, of type_id at the top."""
    named, numbered = struct.unpack_from("<12xHH", data, directory)
    for index in range(named + numbered):
        name, target = struct.unpack_from("<II", data, directory + 16 + 8 * index)
        if type_id is not None and name != type_id:
            continue
        if target & 0x80000000:
            return first_leaf(data, base, base + (target & 0x7FFFFFFF))
        return struct.unpack_from("<II", data, base + target)
    return None


def utf16_at(data, offset):
    end = offset
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def aligned(offset):
    return (offset + 3) & ~3


def version_strings(block, offset=0, end=None, found=None):
    """Walks VS_VERSIONINFO and its children; String entries give their key and text value."""
    found = {} if found is None else found
    end = len(block) if end is None else end
    while offset + 6 <= end:
        length, value_length, text = struct.unpack_from("<HHH", block, offset)
        if length == 0:
            break
        key, after_key = utf16_at(block, offset + 6)
        value_start = aligned(after_key)
        value_size = value_length * 2 if text else value_length
        if text and value_length:
            found[key] = block[value_start:value_start + value_size].decode("utf-16-le").rstrip("\0")
        else:
            version_strings(block, aligned(value_start + value_size), offset + length, found)
        offset = aligned(offset + length)
    return found


def main(path):
    data = open(path, "rb").read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE program")
    machine = struct.unpack_from("<H", data, header + 4)[0]
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resources_address = struct.unpack_from("<I", data, directories + 8 * RESOURCE_DIRECTORY)[0]
    print(f"machine={MACHINES.get(machine, hex(machine))}")
    print(f"subsystem={SUBSYSTEMS.get(subsystem, subsystem)}")
    if not resources_address:
        return
    base = file_offset(data, header, resources_address)
    leaf = first_leaf(data, base, base, VERSION_TYPE)
    if leaf:
        address, size = leaf
        start = file_offset(data, header, address)
        for key, value in version_strings(data[start:start + size]).items():
            print(f"{key}={value}")


if __name__ == "__main__":
    main(sys.argv[1])
