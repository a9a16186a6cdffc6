#!/usr/bin/env python3
"""Source rules of the project, each with its reason and the approved replacement.

Usage: check_sources.py --root DIR --logic-list FILE --widgets-include DIR
Exit status 0 when clean, 1 with one line per finding otherwise. A line may waive one rule with a
trailing comment `// source-check: allow <rule-id> because ...`.
"""
import argparse
import os
import re
import sys

RULES = {
    "widgets-in-logic": (
        "logic files must build without Qt Widgets so they are testable without a screen",
        "move the widget code into a *_page/*_dialog/*_view/*_tab file of the ui library",
    ),
    "raw-file-change": (
        "renames, removals and QSaveFile elsewhere skip the checked write, flush and link refusal",
        "use FileOps::writeAtomic/createExclusive/renamePath/removeFile from core/file_ops.h",
    ),
    "link-following-type-test": (
        "QFileInfo::isDir/isFile follow links, so a link to a folder passes as that folder",
        "use entryType() from core/platform_files.h",
    ),
    "link-following-stat": (
        "stat and std::filesystem::status/file_size follow links, so a link in a photograph's or library's "
        "place is read as its target",
        "use openRegularFile/tryOpenRegularFile or entryType() from core/platform_files.h",
    ),
    "qjson-stored-data": (
        "QJsonObject sorts keys, and stored JSON must keep insertion order",
        "use Json (nlohmann::ordered_json) from core/json.h",
    ),
    "unlimited-json-parse": (
        "nlohmann's own parse has no depth limit, and copying or writing a deep tree overflows the stack",
        "use json::parse / json::parseUtf8 from core/json.h for every outside document",
    ),
    "pool-blocking-wait": (
        "a blocking QtConcurrent call made from pooled work waits for work queued to the same pool; with "
        "every pool thread waiting, nothing can run again",
        "use parallelFor / parallelMap / ThreadBeside from core/parallel_for.h, which own their threads",
    ),
    "thread-local-with-destructor": (
        "MinGW's emulated TLS may release a thread's storage before that thread's thread_local destructors "
        "run, so on Windows a thread_local with a destructor reads freed memory as its thread ends (a worker "
        "crashed there, a helper's exit hung)",
        "keep only a pointer or a trivially destructible scalar in a thread_local; for a per-thread object use "
        "PerThread::get<T>() from core/per_thread.h",
    ),
    "sql-from-strings": (
        "SQL assembled from values can be changed by the values",
        "bind parameters with SqliteStatement::bind",
    ),
}

RAW_FILE_PATTERNS = [
    re.compile(r"\bQSaveFile\b"),
    re.compile(r"\bQFile::(rename|remove)\s*\("),
    re.compile(r"\bQDir\s*\([^;]*\)\s*\.\s*(remove|rename|rmdir|rmpath|removeRecursively)\s*\("),
    re.compile(r"\.\s*removeRecursively\s*\("),
    re.compile(r"\bstd::filesystem::(rename|remove|remove_all)\s*\("),
    re.compile(r"(?<![\w.>])(::)?(rename|unlink|rmdir|_wunlink|_wrename)\s*\("),
    re.compile(r"\b(MoveFileExW|MoveFileW|DeleteFileW|RemoveDirectoryW)\s*\("),
]
LINK_FOLLOWING_STAT = re.compile(
    r"(?<![\w.>])(::)?(stat|stat64|_wstat|_wstat64)\s*\("
    r"|\bstd::filesystem::(status|file_size|is_regular_file|is_directory|exists)\s*\(")
TYPE_TEST = re.compile(r"\.\s*(isDir|isFile)\s*\(\s*\)")
QJSON = re.compile(r"\bQJson(Object|Document)\b")
RAW_JSON_PARSE = re.compile(
    r"(\bJson|\bnlohmann::json|\bnlohmann::ordered_json|(?<!:)\bordered_json)::"
    r"(parse|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bson)\s*\(")
SQL_CALL = re.compile(r"\b(prepare|exec|sqlite3_exec|sqlite3_prepare_v2)\s*\(")
WAIVER = re.compile(r"source-check:\s*allow\s+([\w-]+)")
INCLUDE = re.compile(r'#\s*include\s*[<"]([^>"]+)[>"]')


POOL_BLOCKING = re.compile(r"\bQtConcurrent::blocking\w*")

# A thread_local declaration up to its name's end: the type and declarator before "=", "{", "(" or ";".
THREAD_LOCAL = re.compile(r"\bthread_local\b([^;={(]*)")
TRIVIAL_SCALARS = {
    "bool", "char", "signed", "unsigned", "short", "int", "long", "float", "double", "size_t", "std::size_t",
    "qsizetype", "qint8", "qint16", "qint32", "qint64", "quint8", "quint16", "quint32", "quint64", "qintptr",
    "quintptr", "std::intptr_t", "std::uintptr_t", "intptr_t", "uintptr_t",
}
SCALAR_NAME = re.compile(r"^(std::)?u?int(8|16|32|64)_t$")


def thread_local_holds_destructor(declaration):
    """Whether the text after `thread_local` declares anything but a pointer or a plain scalar."""
    # A pointer inside template arguments (std::vector<T*>) does not make the variable a pointer.
    outer = declaration
    while re.search(r"<[^<>]*>", outer):
        outer = re.sub(r"<[^<>]*>", " ", outer)
    if "*" in outer:
        return False
    words = [w for w in re.findall(r"[\w:]+", declaration) if w not in ("static", "const", "constexpr", "inline",
                                                                        "volatile", "extern")]
    if len(words) < 2:
        return True
    return not all(w in TRIVIAL_SCALARS or SCALAR_NAME.match(w) for w in words[:-1])


def strip_comments(line):
    # Good enough for this codebase: drop // comments that are not inside a string literal.
    out, in_str, i = [], False, 0
    while i < len(line):
        c = line[i]
        if c == '"' and (i == 0 or line[i - 1] != "\\"):
            in_str = not in_str
        if not in_str and line.startswith("//", i):
            break
        out.append(c)
        i += 1
    return "".join(out)


def call_argument(text, start):
    """Text of the parenthesised argument list that opens at text[start] == '('."""
    depth, i = 0, start
    while i < len(text):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[start + 1 : i]
        i += 1
    return text[start + 1 :]


def check_file(path, rel, is_logic, widget_headers, findings):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        findings.append((rel, 0, "unreadable", str(e)))
        return
    in_core = rel.startswith("app/core/")
    in_platform = rel.startswith("app/core/platform")
    in_host = rel.startswith("host/")
    # The ZIP extraction helper is its own program without Qt, with its platform layer beside it.
    in_extraction = rel.startswith("app/import/extraction/")
    body = "\n".join(strip_comments(l) for l in lines)
    for n, raw in enumerate(lines, 1):
        waived = set(WAIVER.findall(raw))
        line = strip_comments(raw)

        def hit(rule, detail):
            if rule not in waived:
                findings.append((rel, n, rule, detail.strip()))

        if is_logic:
            m = INCLUDE.search(line)
            if m:
                name = m.group(1)
                base = name.split("/")[-1]
                if name.startswith("QtWidgets") or (base in widget_headers and "/" not in name):
                    hit("widgets-in-logic", line)
        if not in_core and not in_host:
            for pattern in RAW_FILE_PATTERNS:
                if pattern.search(line):
                    hit("raw-file-change", line)
                    break
        if not in_core and not in_host and not in_extraction and LINK_FOLLOWING_STAT.search(line):
            hit("link-following-stat", line)
        if not in_platform and not in_host and TYPE_TEST.search(line):
            hit("link-following-type-test", line)
        if QJSON.search(line):
            hit("qjson-stored-data", line)
        if not in_core and POOL_BLOCKING.search(line):
            hit("pool-blocking-wait", line)
        if rel != "app/core/json.cpp" and RAW_JSON_PARSE.search(line):
            hit("unlimited-json-parse", line)
        if rel.startswith("app/"):
            m = THREAD_LOCAL.search(line)
            if m and thread_local_holds_destructor(m.group(1)):
                hit("thread-local-with-destructor", line)
    if not in_core:
        for m in SQL_CALL.finditer(body):
            arg = call_argument(body, m.end() - 1)
            if ".arg(" in arg or re.search(r'"\s*\+|\+\s*"|QString::number|std::to_string', arg):
                line_no = body.count("\n", 0, m.start()) + 1
                if "sql-from-strings" not in set(WAIVER.findall(lines[line_no - 1])):
                    findings.append((rel, line_no, "sql-from-strings", arg.strip()[:100]))


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--logic-list", required=True)
    ap.add_argument("--widgets-include", default="")
    args = ap.parse_args(argv)
    root = os.path.abspath(args.root)
    with open(args.logic_list, encoding="utf-8") as f:
        logic = {os.path.abspath(p.strip()) for p in f if p.strip()}
    widget_headers = set()
    if args.widgets_include and os.path.isdir(args.widgets_include):
        widget_headers = {n for n in os.listdir(args.widgets_include) if n.startswith("Q") and "." not in n}
    findings = []
    for top in ("app", "host"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".hpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                check_file(path, rel, os.path.abspath(path) in logic, widget_headers, findings)
    for rel, n, rule, detail in findings:
        reason, fix = RULES.get(rule, ("", ""))
        print(f"{rel}:{n}: [{rule}] {detail}\n    why: {reason}\n    instead: {fix}")
    print(f"source check: {len(findings)} finding(s)")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
