#!/usr/bin/env python3
"""Each rule of the source check flags its bad form and leaves the approved form alone."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_sources  # noqa: E402

CASES = [
    # (path, text, is_logic, expected rule or None)
    ("app/storage/a.cpp", "#include <QWidget>\n", True, "widgets-in-logic"),
    ("app/storage/a.cpp", "#include <QtWidgets/QLabel>\n", True, "widgets-in-logic"),
    ("app/storage/a_page.cpp", "#include <QWidget>\n", False, None),
    ("app/storage/a.cpp", "QFile::remove(path);\n", False, "raw-file-change"),
    ("app/storage/a.cpp", "QSaveFile f(path);\n", False, "raw-file-change"),
    ("app/storage/a.cpp", "::rename(a, b);\n", False, "raw-file-change"),
    ("app/storage/a.cpp", "QDir(p).removeRecursively();\n", False, "raw-file-change"),
    ("app/core/file_ops.cpp", "::rename(a, b);\n", False, None),
    ("app/storage/a.cpp", "text.remove(0, 1);\n", False, None),
    ("app/storage/a.cpp", "FileOps::renamePath(a, b);\n", False, None),
    ("app/storage/a.cpp", "if (QFileInfo(p).isDir()) {}\n", False, "link-following-type-test"),
    ("app/core/platform_files.cpp", "if (QFileInfo(p).isDir()) {}\n", False, None),
    ("app/review/a.cpp", "if (::stat(QFile::encodeName(path).constData(), &st) != 0) {}\n", False,
     "link-following-stat"),
    ("app/review/a.cpp", "const auto s = std::filesystem::status(p, ec);\n", False, "link-following-stat"),
    ("app/review/a.cpp", "const auto n = std::filesystem::file_size(p, ec);\n", False, "link-following-stat"),
    ("app/review/a.cpp", "struct stat st;\n", False, None),
    ("app/review/a.cpp", "if (::fstat(fd, &st) != 0) {}\n", False, None),
    ("app/review/a.cpp", "const auto s = std::filesystem::symlink_status(p, ec);\n", False, None),
    ("app/review/a.cpp", "if (!openRegularFile(path, file)) {}\n", False, None),
    ("app/core/platform_files.cpp", "if (::stat(native.constData(), &st) != 0) {}\n", False, None),
    ("app/import/extraction/extract_platform.cpp", "std::filesystem::status(p, ec);\n", False, None),
    ("app/storage/a.cpp", "QJsonObject o;\n", False, "qjson-stored-data"),
    ("app/storage/a.cpp", 'db.prepare(QString("SELECT * FROM t WHERE id = %1").arg(id));\n', False, "sql-from-strings"),
    ("app/storage/a.cpp", 'db.exec("DELETE FROM t WHERE id = \'" + id + "\'");\n', False, "sql-from-strings"),
    ("app/storage/a.cpp", 'db.prepare("SELECT * FROM t WHERE id = ?");\n', False, None),
    ("app/storage/a.cpp", "QFile::remove(p); // source-check: allow raw-file-change because test\n", False, None),
    ("app/storage/a.cpp", "const Json j = Json::parse(bytes);\n", False, "unlimited-json-parse"),
    ("app/storage/a.cpp", "auto j = nlohmann::json::parse(text);\n", False, "unlimited-json-parse"),
    ("app/storage/a.cpp", "Json::sax_parse(text, &reader);\n", False, "unlimited-json-parse"),
    ("app/storage/a.cpp", "const Json j = json::parse(bytes, what);\n", False, None),
    ("app/core/json.cpp", "Json::sax_parse(b, e, &builder);\n", False, None),
    ("app/storage/a.cpp", "QtConcurrent::blockingMap(rows, decode);\n", False, "pool-blocking-wait"),
    ("app/library/a_tab.cpp", "auto r = QtConcurrent::blockingMapped<QList<int>>(v, f);\n", False, "pool-blocking-wait"),
    ("app/storage/a.cpp", "parallelFor(rows.size(), [&](qsizetype i) { decode(rows[i]); });\n", False, None),
    ("app/core/parallel_for.cpp", "QtConcurrent::blockingMap(rows, decode);\n", False, None),
    ("app/storage/a.cpp", "thread_local std::vector<const Storage*> held;\n", False, "thread-local-with-destructor"),
    ("app/storage/a.cpp", "    thread_local QHash<quint64, QStringList> made;\n", False, "thread-local-with-destructor"),
    ("app/storage/a.cpp", "thread_local Scratch scratch;\n", False, "thread-local-with-destructor"),
    ("app/storage/a.cpp", "static thread_local std::shared_ptr<Cache> cache;\n", False, "thread-local-with-destructor"),
    ("app/storage/a.cpp", "thread_local std::string text{\"x\"};\n", False, "thread-local-with-destructor"),
    ("app/storage/a.cpp", "thread_local const std::shared_ptr<Cache>* current = nullptr;\n", False, None),
    ("app/storage/a.cpp", "    thread_local T* mine = nullptr;\n", False, None),
    ("app/core/a.cpp", "thread_local int loopDepth = 0;\n", False, None),
    ("app/core/a.cpp", "static thread_local const unsigned long long seen = 0;\n", False, None),
    ("app/core/a.cpp", "thread_local std::uint64_t counter;\n", False, None),
    ("app/core/a.cpp", "// a thread_local with a destructor is not safe here\n", False, None),
    ("host/a.cpp", "thread_local std::string text;\n", False, None),
]


class SourceCheckTest(unittest.TestCase):
    def test_rules(self):
        for path, text, is_logic, expected in CASES:
            with self.subTest(path=path, text=text):
                with tempfile.TemporaryDirectory() as d:
                    full = os.path.join(d, path)
                    os.makedirs(os.path.dirname(full))
                    with open(full, "w") as f:
                        f.write(text)
                    findings = []
                    check_sources.check_file(full, path, is_logic, {"QWidget", "QLabel"}, findings)
                    rules = [r for _, _, r, _ in findings]
                    self.assertEqual(rules, [expected] if expected else [])


if __name__ == "__main__":
    unittest.main()
