#!/usr/bin/env python3
"""Fails when a screen or a view model puts words on screen that do not come from the tables.

QML: a string literal with words in a property a person sees (text, title, label, placeholder,
tool tip, accessible name, file filter, a list model). C++ under src/presentation: a string
literal with words, unless its statement only logs, names a task or throws for the log.
Technical samples (host names, regions) and the few texts that are the same in every language
are allowed below, each with its reason.
"""
import pathlib
import re
import sys

# The same in every language by design.
SAME_EVERYWHERE = {
    "Brivolan",  # the product's name
    "GMX",  # a provider's name
    "SSL/TLS", "STARTTLS", "IMAP", "SMTP", "Email",  # protocol names and the account screen's labels
    "Log", "(пусто)",  # the debug panel's collapsed bar and empty panel
    "Go online (test)", "Go offline (test)",  # the test switch's tool tips
    # the background service's notification, a fixed English text
    "Connected — waiting for messages", "Connecting...", "Signed in on another device", "Reconnecting...",
    "\\n\\n--- log ---\\n",  # the setup report's separator before the log
    "HTTP %1", "HTTP %1 %2",  # the technical detail after a worded sentence
}
# Words allowed inside a composed literal, e.g. "Brivolan — " before a table text.
ALLOWED_WORDS = {"Brivolan", "IMAP", "SMTP", "HTTP", "SSL", "TLS"}

VISIBLE_QML = re.compile(
    r"(?:^|[\s{;])(?:text|title|label|placeholder|placeholderText|subtitle|description|ToolTip\.text|header|"
    r"Accessible\.name|Accessible\.description|nameFilters|model)\s*:")
QML_LITERAL = re.compile(r'(===|!==|==|!=)?\s*"((?:[^"\\]|\\.)*)"')
CPP_LITERAL = re.compile(r'(?<![\w\'])(?:QStringLiteral\(|QLatin1String\(|QLatin1StringView\(|u8?)?"((?:[^"\\]|\\.)*)"')
# QML_UNCREATABLE: the reason QML's engine gives a developer who tries to make the type.
NOT_SHOWN = re.compile(r"DiagnosticLog::write\(|\blog\(|\.start\(|throw\s|withTimeout\(|qWarning|qDebug|objectName|"
                       r"QML_UNCREATABLE\(")
WORD = re.compile(r"[^\W\d_]{2,}")
CYRILLIC = re.compile(r"[\u0400-\u04FF]")


def has_words(text, shown=False):
    """Whether the literal holds words a reader would read. `shown`: it stands where it is shown,
    so even one word counts, unless it is a sample host or region."""
    text = re.sub(r"\*\.\w+", "", text)  # file name patterns
    if CYRILLIC.search(text):
        return True
    if re.fullmatch(r"[\w.:/@+*%-]*", text):
        # One token: in code a key, role, state or code; where shown, a word unless it is a sample.
        if not shown or re.search(r"[.\d]", text):
            return False
    return any(word not in ALLOWED_WORDS for word in WORD.findall(text))


def scan_qml(path, faults):
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not VISIBLE_QML.search(line):
            continue
        for match in QML_LITERAL.finditer(line):
            compared, text = match.groups()
            if compared or text in SAME_EVERYWHERE or not has_words(text, shown=True):
                continue
            faults.append(f"{path}:{number}: \"{text}\"")


TOKENS = re.compile(r'"(?:[^"\\\n]|\\.)*"|(?<![0-9A-Fa-f])\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*.*?\*/', re.S)


def masked(source):
    """The source with comments blanked and the inside of every literal hidden, so that no
    bracket or semicolon inside a string decides where a statement ends; offsets are kept."""
    def hide(match):
        token = match.group(0)
        if token.startswith("/"):
            return re.sub(r"[^\n]", " ", token)
        return token[0] + "x" * (len(token) - 2) + token[-1]
    return TOKENS.sub(hide, source)


def statements(source):
    """The source cut into statements (a lambda inside a call stays with the call): each as its
    original text without comments, with the line it starts on."""
    hidden = masked(source)
    uncommented = "".join(" " if c and o != "\n" else o for o, c in zip(source, comment_mask(source)))
    start, line, depth, begin = 1, 1, 0, 0
    for index, char in enumerate(hidden):
        if char == "\n":
            line += 1
        depth += {"(": 1, ")": -1}.get(char, 0)
        if char in ";{}" and depth <= 0:
            yield start, uncommented[begin:index + 1]
            begin, start, depth = index + 1, line, 0
    yield start, uncommented[begin:]


def comment_mask(source):
    """True for every character inside a comment."""
    mask = [False] * len(source)
    for match in TOKENS.finditer(source):
        if match.group(0).startswith("/"):
            mask[match.start():match.end()] = [True] * (match.end() - match.start())
    return mask


def scan_cpp(path, faults):
    source = re.sub(r"^#include[^\n]*", "", path.read_text(encoding="utf-8"), flags=re.M)
    for number, statement in statements(source):
        code = masked(statement)  # what the statement does, without the words inside its strings
        if NOT_SHOWN.search(code):
            continue
        for match in CPP_LITERAL.finditer(statement):
            text = match.group(1)
            if text in SAME_EVERYWHERE or not has_words(text):
                continue
            line = number + statement[:match.start()].lstrip("\n").count("\n") + (len(statement) - len(statement.lstrip("\n")))
            faults.append(f"{path}:{line}: \"{text}\"")


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for path in sorted((root / "src/presentation").rglob("*.qml")):
        scan_qml(path, faults)
    for path in sorted((root / "src/presentation").rglob("*.cpp")) + sorted((root / "src/presentation").rglob("*.h")):
        scan_cpp(path, faults)
    if faults:
        print("Visible text outside the tables (put it in src/l10n, or allow it here with a reason):")
        print("\n".join(faults))
        return 1
    print("no visible text outside the tables")
    return 0


if __name__ == "__main__":
    sys.exit(main())
