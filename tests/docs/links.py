#!/usr/bin/env python3
"""Checks the manual: every relative link of README.md and docs/*.md names a file that is there
and, with an anchor, a heading of that file as GitHub makes its anchors; and every command that
the front page's first minute shows uses only options and subcommands that the program built here
names in its --help; and that the front page shows the two commands, scripts/run and scripts/test,
which CI runs as the front page gives them.

usage: links.py SOURCE_FOLDER PROGRAM_FOLDER
"""
import pathlib
import re
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print(f"FAILED: {message}", file=sys.stderr)


def prose(text, spans=False):
    """The text without its code blocks (fenced, or indented by four after a blank line) and,
    unless spans, without its inline code spans: brackets there are no links."""
    kept = []
    in_fence = in_indented = False
    previous_blank = True
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            in_fence = not in_fence
            kept.append("")
            continue
        indented = line.startswith("    ") and line.strip()
        if in_fence or (indented and (previous_blank or in_indented)):
            in_indented = not in_fence
            kept.append("")
            continue
        in_indented = False
        previous_blank = not line.strip()
        kept.append(line if spans else re.sub(r"`[^`\n]*`", "", line))
    return "\n".join(kept)


def github_anchor(heading):
    """The anchor GitHub gives a heading: its text lowered, without markup and punctuation,
    blanks made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    counts = {}
    for line in prose(path.read_text(encoding="utf-8"), spans=True).split("\n"):
        heading = re.match(r"#{1,6} +(.*?) *#* *$", line)
        if not heading:
            continue
        anchor = github_anchor(heading.group(1))
        number = counts.get(anchor, 0)
        counts[anchor] = number + 1
        found.add(anchor if number == 0 else f"{anchor}-{number}")
    return found


def check_links(page, root):
    for match in re.finditer(r"!?\[[^\]]*\]\(([^)\s]+)\)", prose(page.read_text(encoding="utf-8"))):
        target = match.group(1)
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue
        where = f"{page.relative_to(root)}: link {target}"
        path_part, _, anchor = target.partition("#")
        linked = (page.parent / path_part).resolve() if path_part else page
        if not linked.exists():
            fail(f"{where}: no file {path_part}")
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            fail(f"{where}: {linked.relative_to(root)} has no heading with the anchor #{anchor}")


def section(readme, title):
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not found:
        fail(f"README.md has no section '{title}'")
        return ""
    return found.group(1)


def check_two_commands(readme):
    shown = [line.strip() for line in section(readme, "The two commands").split("\n") if line.startswith("    ")]
    for command in ("scripts/run", "scripts/test"):
        if command not in shown:
            fail(f"README.md: 'The two commands' does not show {command} on a line of its own")


def shown_commands(section):
    """Each command line of the section that runs one of the programs: the program's name and the
    words after it, from code blocks and inline code spans."""
    lines = [line.strip() for line in section.split("\n") if line.startswith("    ")]
    lines += re.findall(r"`([^`\n]+)`", section)
    program = re.compile(r"(?:^|\s|/)(kelbrin(?:-ctl|-send|-watch|-mqtt)?)(?:\.exe)?(?=\s|$)")
    commands = []
    for line in lines:
        match = program.search(line)
        if match and not re.match(r"\d{4}-\d\d-\d\d", line):
            commands.append((match.group(1), line[match.end():].split()))
    return commands


def check_scripts(section, root):
    """The project's own scripts that the section runs (scripts/run) are there to run."""
    for script in sorted(set(re.findall(r"(?:^|\s)(scripts/[\w-]+)", section, re.M))):
        path = root / script
        if not (path.is_file() and path.stat().st_mode & 0o111):
            fail(f"first minute: {script} is no program of the project")


def help_text(folder, program):
    result = subprocess.run([str(folder / program), "--help"], capture_output=True, text=True, timeout=30)
    return result.stdout + result.stderr


def check_command(folder, program, words, helps):
    if program not in helps:
        helps[program] = help_text(folder, program)
    text = helps[program]
    shown = f"{program} {' '.join(words)}".strip()
    for word in words:
        if word.startswith("-"):
            option = word.split("=", 1)[0]
            if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text):
                fail(f"first minute: {shown}: {program} --help names no option {option}")
        elif word.startswith("/") and program == "kelbrin":
            if word.lower() not in text.lower():
                fail(f"first minute: {shown}: the hub's usage names no command {word}")
    if program == "kelbrin-ctl":
        subcommands = re.search(r"\{([a-z,]+)\}", text)
        named = [word for word in words if not word.startswith("-")]
        if named and (not subcommands or named[-1] not in subcommands.group(1).split(",")):
            fail(f"first minute: {shown}: kelbrin-ctl --help names no command {named[-1]}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    root = pathlib.Path(sys.argv[1]).resolve()
    programs = pathlib.Path(sys.argv[2])
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    for page in pages:
        check_links(page, root)
    readme = (root / "README.md").read_text(encoding="utf-8")
    check_two_commands(readme)
    first_minute = section(readme, "The first minute")
    check_scripts(first_minute, root)
    commands = shown_commands(first_minute)
    if not commands:
        fail("first minute: no command of the programs is shown")
    helps = {}
    for program, words in commands:
        print(f"first minute: {program} {' '.join(words)}")
        check_command(programs, program, words, helps)
    print(f"{len(pages)} pages, {len(commands)} commands of the first minute checked")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
