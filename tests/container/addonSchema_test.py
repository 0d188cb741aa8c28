#!/usr/bin/env python3
"""Checks the Home Assistant add-on's files against the add-on schema that Home Assistant's
documentation gives (the keys of config.yaml, build.yaml and repository.yaml with their types, the
options' schema elements with their defaults, the pictures' sizes), then breaks a copy of them one
fault at a time to show that each fault is found.

The checker is stricter than the Supervisor in two ways, so that a slip fails here instead of being
dropped: it refuses keys that it does not know (the Supervisor ignores them, so a misspelt key just
does nothing), and an option's default must have its element's own type (the Supervisor turns a
number into text for str and match).

usage: addonSchema_test.py SOURCE_FOLDER PROJECT_VERSION
"""
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zlib

import yaml

ARCHITECTURES = ("armhf", "armv7", "aarch64", "amd64", "i386")
BUILT_HERE = ["amd64", "aarch64", "armv7"]
ADD_ON_FILES = ("config.yaml", "build.yaml", "repository.yaml", "icon.png", "logo.png", "DOCS.md")
CONTAINER_PROGRAM = "packaging/container/kelbrin-container"
PICTURES = "packaging/container/icon.py"


# A type of the schema is a description and a test of a value.
def kind(description, test):
    return description, test


def isText(value):
    return isinstance(value, str)


def isInteger(value):
    return isinstance(value, int) and not isinstance(value, bool)


def matching(pattern):
    return lambda value: isText(value) and re.fullmatch(pattern, value) is not None


def isUrl(value):
    if not isText(value):
        return False
    parts = urllib.parse.urlparse(value)
    return bool(parts.scheme and parts.netloc)


def listOf(test):
    return lambda value: isinstance(value, list) and all(test(item) for item in value)


def dictOf(keyTest, valueTest):
    return lambda value: isinstance(value, dict) and all(
        keyTest(key) and valueTest(item) for key, item in value.items())


def oneOf(*values):
    return kind("one of " + ", ".join(values), lambda value: isText(value) and value in values)


BOOL = kind("true or false", lambda value: isinstance(value, bool))
TEXT = kind("text", isText)
TEXTS = kind("a list of text", listOf(isText))
URL = kind("a URL", isUrl)
SLUG = r"[-_.A-Za-z0-9]+"
SERVICE = r"(mqtt|mysql):(provide|want|need)"
PORT_NAME = r"[0-9]+/(tcp|udp)"
MAP_FOLDERS = ("homeassistant_config", "addon_config", "all_addon_configs", "config", "ssl",
               "addons", "backup", "share", "media", "data")
CAPABILITIES = ("BPF", "CHECKPOINT_RESTORE", "DAC_READ_SEARCH", "IPC_LOCK", "NET_ADMIN", "NET_RAW",
                "PERFMON", "SYS_ADMIN", "SYS_MODULE", "SYS_NICE", "SYS_PTRACE", "SYS_RAWIO",
                "SYS_RESOURCE", "SYS_TIME")


def isPort(value):
    return isInteger(value) and 1 <= value <= 65535


def isMapEntry(value):
    if isText(value):
        return re.fullmatch(f"({'|'.join(MAP_FOLDERS)})(:(rw|ro))?", value) is not None
    return (isinstance(value, dict) and value.get("type") in MAP_FOLDERS
            and set(value) <= {"type", "read_only", "path"}
            and isinstance(value.get("read_only", False), bool) and isText(value.get("path", "/")))


REQUIRED = {
    "name": TEXT,
    "version": TEXT,
    "slug": kind(f"text matching {SLUG}", matching(SLUG)),
    "description": TEXT,
    "arch": kind("a list of " + ", ".join(ARCHITECTURES), listOf(lambda a: a in ARCHITECTURES)),
}
OPTIONAL = {
    "machine": TEXTS,
    "url": URL,
    "startup": oneOf("initialize", "system", "services", "application", "once"),
    "webui": TEXT,
    "boot": oneOf("auto", "manual", "manual_only"),
    "ports": kind(f"a map of {PORT_NAME} to a port or null",
                  dictOf(matching(PORT_NAME), lambda port: port is None or isPort(port))),
    "ports_description": kind(f"a map of {PORT_NAME} to text", dictOf(matching(PORT_NAME), isText)),
    "devices": TEXTS,
    "homeassistant": TEXT,
    "hassio_role": oneOf("default", "homeassistant", "backup", "manager", "admin"),
    "privileged": kind("a list of " + ", ".join(CAPABILITIES),
                       listOf(lambda c: c in CAPABILITIES)),
    "apparmor": kind("true, false or a profile's name", lambda v: isinstance(v, bool) or isText(v)),
    "map": kind("a list of folders (name:rw, or type with read_only and path)",
                listOf(isMapEntry)),
    "environment": kind("a map of text", dictOf(isText, isText)),
    "options": kind("a map", lambda value: isinstance(value, dict)),
    "schema": kind("a map or false", lambda value: isinstance(value, dict) or value is False),
    "image": TEXT,
    "codenotary": TEXT,
    "timeout": kind("seconds from 10 to 300", lambda v: isInteger(v) and 10 <= v <= 300),
    "discovery": TEXTS,
    "services": kind(f"a list matching {SERVICE}", listOf(matching(SERVICE))),
    "ingress_port": kind("a port or 0", lambda v: (v == 0 and isInteger(v)) or isPort(v)),
    "ingress_entry": TEXT,
    "panel_icon": TEXT,
    "panel_title": TEXT,
    "backup": oneOf("hot", "cold"),
    "backup_pre": TEXT,
    "backup_post": TEXT,
    "backup_exclude": TEXTS,
    "stage": oneOf("stable", "experimental", "deprecated"),
    "watchdog": kind("a tcp:// or http(s):// address on [HOST]",
                     matching(r"(https?|\[PROTO:\w+\]|tcp)://\[HOST\]:(\[PORT:\d+\]|\d+).*")),
    "breaking_versions": TEXTS,
    "ulimits": kind("a map", lambda value: isinstance(value, dict)),
}
for flag in ("host_network", "host_ipc", "host_dbus", "host_pid", "host_uts", "hassio_api",
             "homeassistant_api", "docker_api", "full_access", "audio", "video", "gpio", "usb",
             "uart", "udev", "devicetree", "kernel_modules", "stdin", "legacy", "auth_api",
             "ingress", "ingress_stream", "panel_admin", "advanced", "init", "realtime",
             "journald", "tmpfs"):
    OPTIONAL[flag] = BOOL

# An option's element, as the Supervisor parses it; a ? at the end makes the option optional.
ELEMENT = re.compile(
    r"(?P<type>bool|email|url|port"
    r"|device(\((?P<filter>subsystem=[a-z]+)\))?"
    r"|str(\((?P<s_min>\d+)?,(?P<s_max>\d+)?\))?"
    r"|password(\((?P<p_min>\d+)?,(?P<p_max>\d+)?\))?"
    r"|int(\((?P<i_min>-?\d+)?,(?P<i_max>-?\d+)?\))?"
    r"|float(\((?P<f_min>-?[\d.]+)?,(?P<f_max>-?[\d.]+)?\))?"
    r"|match\((?P<match>.*)\)"
    r"|list\((?P<list>.+)\))(?P<optional>\?)?")


def within(value, low, high, number=float):
    return (low is None or number(low) <= value) and (high is None or value <= number(high))


def defaultFault(element, value):
    """Why a default does not fit its schema element (None when it does), checked as the
    Supervisor checks an option."""
    parts = ELEMENT.fullmatch(element).groupdict()
    base = re.match(r"[a-z]+", parts["type"]).group()
    if base in ("str", "password"):
        low, high = (parts["s_min"], parts["s_max"]) if base == "str" else (parts["p_min"], parts["p_max"])
        fits = isText(value) and within(len(value), low, high, int)
    elif base == "int":
        fits = isInteger(value) and within(value, parts["i_min"], parts["i_max"], int)
    elif base == "float":
        fits = (isInteger(value) or isinstance(value, float)) and within(value, parts["f_min"], parts["f_max"])
    elif base == "bool":
        fits = isinstance(value, bool)
    elif base == "port":
        fits = isPort(value)
    elif base == "email":
        fits = isText(value) and re.fullmatch(r"[^@\s]+@[^@\s]+\.[^@\s]+", value) is not None
    elif base == "url":
        fits = isUrl(value)
    elif base == "match":
        fits = isText(value) and re.match(parts["match"], value) is not None
    elif base == "list":
        fits = value in parts["list"].split("|")
    else:
        fits = isText(value) and value.startswith("/dev/")
    return None if fits else f"{value!r} does not fit {element}"


def elementFault(element):
    if not isText(element) or not ELEMENT.fullmatch(element):
        return f"{element!r} is no schema element"
    pattern = ELEMENT.fullmatch(element).group("match")
    if pattern is not None:
        try:
            re.compile(pattern)
        except re.error as error:
            return f"{element!r} has a bad expression: {error}"
    return None


def optionFaults(name, element, value, present):
    """The faults of one option: its schema element (text, a map of elements, or a list of one
    element or map) and its default."""
    if isinstance(element, dict):
        if not present:
            return [f"option {name} needs a default map"]
        if not isinstance(value, dict):
            return [f"option {name}'s default must be a map"]
        return schemaFaults(element, value, f"{name}.")
    if isinstance(element, list):
        if len(element) != 1:
            return [f"option {name}'s schema must be a list of one element"]
        if not present:
            return []
        if not isinstance(value, list):
            return [f"option {name}'s default must be a list"]
        return [fault for item in value
                for fault in optionFaults(name + "[]", element[0], item, True)]
    fault = elementFault(element)
    if fault:
        return [f"option {name}: {fault}"]
    if not present or value is None:
        return [] if element.endswith("?") else [f"option {name} is not optional and needs a default"]
    fault = defaultFault(element, value)
    return [f"option {name}: {fault}"] if fault else []


def schemaFaults(schema, options, prefix=""):
    faults = [f"option {prefix}{name} has no schema entry" for name in options if name not in schema]
    for name, element in schema.items():
        faults += optionFaults(prefix + name, element, options.get(name), name in options)
    return faults


def readYaml(path, faults):
    try:
        data = yaml.safe_load(path.read_text())
    except (OSError, yaml.YAMLError) as error:
        faults.append(f"{path.name} cannot be read: {error}")
        return None
    if not isinstance(data, dict):
        faults.append(f"{path.name} must be a map")
        return None
    return data


def keyFaults(file, data, required, optional):
    faults = [f"{file}: {key} is missing" for key in required if key not in data]
    for key, value in data.items():
        known = required.get(key) or optional.get(key)
        if known is None:
            faults.append(f"{file}: {key} is no key of Home Assistant's")
        elif not known[1](value):
            faults.append(f"{file}: {key} must be {known[0]}, not {value!r}")
    return faults


def configFaults(folder, version):
    faults = []
    config = readYaml(folder / "config.yaml", faults)
    if config is None:
        return faults
    faults += keyFaults("config.yaml", config, REQUIRED, OPTIONAL)
    if config.get("version") != version:
        faults.append(f"config.yaml: version {config.get('version')!r} is not the project's {version}")
    if config.get("arch") != BUILT_HERE:
        faults.append(f"config.yaml: arch must be {', '.join(BUILT_HERE)}, the machines built for")
    if config.get("host_network") is not True:
        faults.append("config.yaml: host_network must be true: xPL lives on the network's broadcasts")
    schema, options = config.get("schema", {}), config.get("options", {})
    if isinstance(schema, dict) and isinstance(options, dict):
        faults += [f"config.yaml: {fault}" for fault in schemaFaults(schema, options)]
    return faults


IMAGE = re.compile(r"[a-z0-9]+([._-][a-z0-9]+)*(:[0-9]+)?(/[a-z0-9]+([._-][a-z0-9]+)*)*"
                   r"(:\w[\w.-]{0,127})?(@sha256:[0-9a-f]{64})?")
BUILD_KEYS = {
    "build_from": kind("a map of machines to images",
                       dictOf(lambda a: a in ARCHITECTURES, lambda i: isText(i) and IMAGE.fullmatch(i))),
    "args": kind("a map of text", dictOf(isText, isText)),
    "labels": kind("a map of text", dictOf(isText, isText)),
    "squash": BOOL,
    "codenotary": kind("a map of signer and base_image", dictOf(
        lambda key: key in ("signer", "base_image"), isText)),
}


def buildFaults(folder):
    faults = []
    build = readYaml(folder / "build.yaml", faults)
    config = readYaml(folder / "config.yaml", [])
    if build is None:
        return faults
    faults += keyFaults("build.yaml", build, {"build_from": BUILD_KEYS["build_from"]}, BUILD_KEYS)
    machines = sorted(build.get("build_from") or {})
    if config and isinstance(build.get("build_from"), dict) and machines != sorted(config.get("arch", [])):
        faults.append(f"build.yaml: build_from names {', '.join(machines)}, not config.yaml's arch")
    return faults


def repositoryFaults(folder):
    faults = []
    repository = readYaml(folder / "repository.yaml", faults)
    if repository is not None:
        faults += keyFaults("repository.yaml", repository, {"name": TEXT},
                            {"url": URL, "maintainer": TEXT})
    return faults + storeFaults(folder)


def storeFaults(root):
    """The store takes every config.yaml, .yml or .json of the repository for an add-on, but in
    folders whose name begins with a dot or is rootfs: here only the root's may be one."""
    found = []
    for folder, subfolders, files in os.walk(root):
        here = pathlib.Path(folder)
        subfolders[:] = [name for name in subfolders if not name.startswith(".") and name != "rootfs"
                         and not (here == root and name == "build")]
        found += [str((here / name).relative_to(root)) for name in files
                  if re.fullmatch(r"config\.(yaml|yml|json)", name)]
    if found != ["config.yaml"]:
        return [f"the store would read these as add-ons: {', '.join(sorted(found)) or 'none'}"]
    return []


def pictureSize(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def pictureFaults(folder):
    faults = []
    for name, size, needed in (("icon.png", (128, 128), True), ("logo.png", (250, 100), False)):
        path = folder / name
        if not path.exists():
            faults += [f"{name} is missing"] if needed else []
        elif pictureSize(path) != size:
            faults.append(f"{name} must be a PNG of {size[0]}x{size[1]}, not {pictureSize(path)}")
    if not (folder / "DOCS.md").is_file():
        faults.append("DOCS.md is missing: the store shows it as the add-on's documentation")
    return faults


def containerFaults(root, folder):
    """The options that the container's first program reads, with its fallbacks, are the
    add-on's options and defaults."""
    config = readYaml(folder / "config.yaml", [])
    options = config.get("options") if config else None
    if not isinstance(options, dict):
        return []
    script = (root / CONTAINER_PROGRAM).read_text()
    read = dict(re.findall(r"^\s*readOption \w+ (\w+) (\S*)$", script, re.MULTILINE))
    shown = {key: str(value).lower() if isinstance(value, bool) else str(value)
             for key, value in options.items()}
    read = {key: "" if fallback == '""' else fallback for key, fallback in read.items()}
    if read != shown:
        return [f"{CONTAINER_PROGRAM} reads {read}, not config.yaml's options {shown}"]
    return []


def addOnFaults(folder, version, root=None):
    root = root or folder
    return (configFaults(folder, version) + buildFaults(folder) + repositoryFaults(folder)
            + pictureFaults(folder) + containerFaults(root, folder))


def pictureRows(data):
    """The header and the pixels of a PNG, whichever zlib compressed them."""
    chunks, offset = [], 8
    while offset < len(data):
        length, name = struct.unpack(">I4s", data[offset:offset + 8])
        chunks.append((name, data[offset + 8:offset + 8 + length]))
        offset += 12 + length
    pixels = zlib.decompress(b"".join(body for name, body in chunks if name == b"IDAT"))
    return [name for name, _ in chunks], dict(chunks)[b"IHDR"], pixels


SOURCE = pathlib.Path(".")
VERSION = ""


def config(folder):
    return yaml.safe_load((folder / "config.yaml").read_text())


def setOption(name, element, default):
    def change(data):
        data["schema"][name] = element
        data["options"][name] = default
    return change


# Each broken copy: the file changed, how, and the fault the checker must give for it.
def brokenCopies():
    def rename(old, new):
        return lambda data: data.__setitem__(new, data.pop(old))

    def setKey(key, value):
        return lambda data: data.__setitem__(key, value)

    def delete(*path):
        def change(data):
            for key in path[:-1]:
                data = data[key]
            del data[path[-1]]
        return change

    version = VERSION
    return [
        ("config.yaml", rename("host_network", "host_netwrok"), "host_netwrok is no key"),
        ("config.yaml", delete("slug"), "slug is missing"),
        ("config.yaml", setKey("slug", "kelbrin hub"), "slug must be"),
        ("config.yaml", setKey("version", 0.11), "version must be text"),
        ("config.yaml", setKey("version", version + ".1"), "is not the project's"),
        ("config.yaml", setKey("arch", ["amd64", "aarch64", "armv8"]), "arch must be a list"),
        ("config.yaml", setKey("arch", ["amd64", "aarch64"]), "the machines built for"),
        ("config.yaml", setKey("startup", "service"), "startup must be one of"),
        ("config.yaml", setKey("boot", "automatic"), "boot must be one of"),
        ("config.yaml", setKey("host_network", "true"), "host_network must be true or false"),
        ("config.yaml", setKey("init", "false"), "init must be true or false"),
        ("config.yaml", setKey("services", ["mqtt:wants"]), "services must be a list"),
        ("config.yaml", setKey("ports", {"3865/udp": 70000}), "ports must be"),
        ("config.yaml", setKey("map", ["data:rx"]), "map must be"),
        ("config.yaml", setKey("url", "github.com/kelbrin"), "url must be a URL"),
        ("config.yaml", setKey("options", []), "options must be a map"),
        ("config.yaml", setKey("schema", True), "schema must be a map or false"),
        ("config.yaml", setOption("broadcast_address", "match(^[0-9]{1,3}(\\.[0-9]{1,3}){3}$)",
                                  "255.255.255"), "'255.255.255' does not fit match"),
        ("config.yaml", setOption("mqtt_port", "port", 0), "0 does not fit port"),
        ("config.yaml", setOption("mqtt_port", "port", "1883"), "'1883' does not fit port"),
        ("config.yaml", setOption("homeassistant", "bool", "true"), "'true' does not fit bool"),
        ("config.yaml", setOption("site", "str(1,16)", ""), "'' does not fit str(1,16)"),
        ("config.yaml", setOption("site", "list(a|b)", "c"), "'c' does not fit list(a|b)"),
        ("config.yaml", setOption("site", "int(1,9)", 10), "10 does not fit int(1,9)"),
        ("config.yaml", setOption("site", "match(^[a-z$)", "a"), "has a bad expression"),
        ("config.yaml", setOption("site", "string", ""), "'string' is no schema element"),
        ("config.yaml", setOption("site", "str", None), "site is not optional"),
        ("config.yaml", delete("schema", "mqtt_user"), "mqtt_user has no schema entry"),
        ("config.yaml", delete("options", "homeassistant"), "homeassistant is not optional"),
        ("build.yaml", delete("build_from", "armv7"), "not config.yaml's arch"),
        ("build.yaml", setKey("build_from", {"amd64": "Debian Bookworm", "aarch64": "x",
                                             "armv7": "x"}), "build_from must be"),
        ("build.yaml", setKey("label", {}), "label is no key"),
        ("build.yaml", setKey("args", {"KELBRIN_CROSS": 1}), "args must be a map of text"),
        ("repository.yaml", delete("name"), "name is missing"),
        ("repository.yaml", setKey("maintainers", "x"), "maintainers is no key"),
    ]


class AddOn(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)

    def copyAddOn(self):
        """The add-on's files as a repository of their own."""
        folder = self.work / "repository"
        (folder / pathlib.Path(CONTAINER_PROGRAM).parent).mkdir(parents=True)
        for name in ADD_ON_FILES + (CONTAINER_PROGRAM,):
            if (SOURCE / name).exists():
                shutil.copy(SOURCE / name, folder / name)
        # The committed files' test finds a DOCS.md missing; the copies test the checker alone.
        if not (folder / "DOCS.md").exists():
            (folder / "DOCS.md").write_text("The add-on's documentation.\n")
        return folder

    def test_the_committed_files_fit_the_schema(self):
        self.assertEqual(addOnFaults(SOURCE, VERSION), [])

    def test_each_broken_copy_is_refused(self):
        folder = self.copyAddOn()
        self.assertEqual(addOnFaults(folder, VERSION), [], "the copy before it is broken")
        for file, change, fault in brokenCopies():
            with self.subTest(file=file, fault=fault):
                original = (SOURCE / file).read_text()
                data = yaml.safe_load(original)
                change(data)
                (folder / file).write_text(yaml.safe_dump(data))
                faults = addOnFaults(folder, VERSION)
                (folder / file).write_text(original)
                self.assertTrue(any(fault in found for found in faults), faults)

    def test_wrong_pictures_and_documents_are_refused(self):
        folder = self.copyAddOn()
        small = SOURCE / "logo.png"  # 250x100, of the icon's place
        cases = [("icon.png", small.read_bytes(), "icon.png must be a PNG of 128x128"),
                 ("icon.png", b"GIF89a" + bytes(30), "icon.png must be a PNG"),
                 ("logo.png", (SOURCE / "icon.png").read_bytes(), "logo.png must be a PNG of 250x100"),
                 ("icon.png", None, "icon.png is missing"),
                 ("DOCS.md", None, "DOCS.md is missing")]
        for name, content, fault in cases:
            with self.subTest(fault=fault):
                saved = (folder / name).read_bytes()
                if content is None:
                    (folder / name).unlink()
                else:
                    (folder / name).write_bytes(content)
                faults = addOnFaults(folder, VERSION)
                (folder / name).write_bytes(saved)
                self.assertTrue(any(fault in found for found in faults), faults)

    def test_another_config_file_is_refused_but_where_the_store_skips(self):
        folder = self.copyAddOn()
        cases = [("tests/data/config.json", True), ("docs/config.yml", True),
                 ("tests/rootfs/config.yaml", False), (".github/config.yaml", False),
                 ("build/config.json", False)]
        for path, refused in cases:
            with self.subTest(path=path):
                (folder / path).parent.mkdir(parents=True, exist_ok=True)
                (folder / path).write_text("{}")
                faults = storeFaults(folder)
                (folder / path).unlink()
                self.assertEqual(bool(faults), refused, faults)
                if refused:
                    self.assertIn(path, faults[0])

    def test_an_option_the_container_does_not_read_is_refused(self):
        folder = self.copyAddOn()
        for change, fault in ((setOption("mqtt_tls", "bool", False), "mqtt_tls"),
                              (setOption("mqtt_port", "port", 1884), "'1884'")):
            with self.subTest(fault=fault):
                data = config(SOURCE)
                change(data)
                (folder / "config.yaml").write_text(yaml.safe_dump(data))
                faults = containerFaults(folder, folder)
                self.assertTrue(any(fault in found for found in faults), faults)

    def test_the_pictures_are_what_their_script_draws(self):
        drawn = self.work / "drawn"
        drawn.mkdir()
        subprocess.run([sys.executable, str(SOURCE / PICTURES), str(drawn)], check=True)
        for name in ("icon.png", "logo.png"):
            with self.subTest(picture=name):
                same = (pictureRows((drawn / name).read_bytes())
                        == pictureRows((SOURCE / name).read_bytes()))
                self.assertTrue(same, f"{name} differs from what {PICTURES} draws: run it on the root")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    SOURCE, VERSION = pathlib.Path(sys.argv[1]).resolve(), sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
