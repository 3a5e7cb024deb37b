#!/usr/bin/env python3
"""Doxygen input filter for the public headers.

The headers are commented with plain // comments. For Doxygen only, this
turns them into documentation comments, line for line (so that line numbers
in warnings stay right):

- a block of // lines directly above a declaration becomes /// (a block
  followed by a blank line is a section heading and stays a plain comment);
- the opening block of a header, above #pragma once, becomes the file's
  description (\\file);
- a trailing // after a declaration on the same line becomes ///<;
- //@{ and //@} open and close a member group (one comment for several
  declarations);
- an indented run of comment lines after a blank comment line or a line
  ending in ':' (a usage example, a table) is wrapped in \\code ... \\endcode
  (C++ when a line ends like a statement, otherwise shown as it is);
- in prose, the characters Doxygen reads as commands or markup (\\ @ < > & #)
  are escaped, outside `code spans` and "quoted text" (which Doxygen shows
  literally), and so is the :: after template arguments (Class<T>::member,
  which Doxygen cannot link).
"""
import re
import sys

LEADING = re.compile(r'^(\s*)//(?![/!])(.*)$')
GROUP = re.compile(r'^(\s*)//\s*@([{}])\s*$')
SPECIAL = re.compile(r'([\\@<>&#])')
# A name qualified by template arguments (Class<T>::member) names no single
# entity Doxygen can link: shown as text.
TEMPLATE_SCOPE = re.compile(r'(?<=>)::')


def escape(text, literal=None):
    """Escapes prose outside `code spans` and "quoted text" (both literal to
    Doxygen, also across lines). literal: the quote open at the start of the
    line. Returns the escaped text and the quote still open at its end."""
    out = []
    start = 0
    skip = False
    for k, c in enumerate(text):
        if skip:
            skip = False
            continue
        if literal == '"' and c == '\\':  # \" does not close quoted text
            skip = True
        elif literal is None and c in '`"':
            out.append(escape_plain(text[start:k]))
            literal, start = c, k
        elif c == literal:
            out.append(text[start:k + 1])
            literal, start = None, k + 1
    out.append(text[start:] if literal else escape_plain(text[start:]))
    return ''.join(out), literal


def escape_plain(text):
    return TEMPLATE_SCOPE.sub(r'\\::', SPECIAL.sub(r'\\\1', text))


def code_start(line):
    """Index of a trailing // outside string and character literals, or -1."""
    quote = None
    i = 0
    while i < len(line) - 1:
        c = line[i]
        if quote:
            if c == '\\':
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in '"\'':
            quote = c
        elif c == '/' and line[i + 1] == '/':
            return i
        elif c == '/' and line[i + 1] == '*':
            return -1
        i += 1
    return -1


def convert_block(block):
    """block: list of (indent, text after //). Returns the lines to emit."""
    out = []
    in_code = False
    literal = None
    previous = ''
    for n, (indent, text) in enumerate(block):
        body = text[1:] if text.startswith(' ') else text
        indented = body.startswith('  ')
        if in_code and not indented:
            out[-1] += ' \\endcode'
            in_code = False
        if (not in_code and indented and
                (previous.strip() == '' or previous.rstrip().endswith(':'))):
            in_code = True
            prefix = '\\code{.cpp}' if looks_like_code(block, n) else '\\code{.unparsed}'
            if out:  # open the block at the end of the line before, so every line keeps its indent
                out[-1] += ' ' + prefix
                out.append(indent + '/// ' + body)
            else:
                out.append(indent + '/// ' + prefix + ' ' + body)
            previous = body
            continue
        if in_code:
            out.append(indent + '/// ' + body)
        else:
            escaped, literal = escape(body, literal)
            out.append(indent + '/// ' + escaped)
        previous = body
    if in_code:
        out[-1] += ' \\endcode'
    return out


def looks_like_code(block, n):
    """An indented run is C++ when one of its lines ends like a statement."""
    for indent, text in block[n:]:
        body = text[1:] if text.startswith(' ') else text
        if not body.startswith('  '):
            break
        if re.search(r'[;{}]\s*(//.*)?$', body) or body.strip().startswith('#include'):
            return True
    return False


def main(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    out = []
    seen_pragma = False
    i = 0
    while i < len(lines):
        line = lines[i]
        group = GROUP.match(line)
        if group:
            out.append(group.group(1) + '///@' + group.group(2))
            i += 1
            continue
        m = LEADING.match(line)
        if m:
            block = []
            j = i
            while j < len(lines):
                mj = LEADING.match(lines[j])
                if not mj or GROUP.match(lines[j]):
                    break
                block.append((mj.group(1), mj.group(2)))
                j += 1
            after = lines[j] if j < len(lines) else ''
            is_file = not seen_pragma and after.startswith('#pragma once')
            if is_file or (after.strip() != '' and not after.lstrip().startswith('}')):
                converted = convert_block(block)
                if is_file:  # keep the line count: \file takes the place of #pragma once
                    lines[j] = '/// \\file'
                    seen_pragma = True
                out.extend(converted)
            else:
                out.extend(lines[i:j])
            i = j
            continue
        if line.startswith('#pragma once'):
            seen_pragma = True
        k = code_start(line)
        if k > 0 and line[:k].strip() and not line[:k].strip().startswith('}') \
                and not line[:k].lstrip().startswith('#'):
            comment = line[k + 2:]
            comment = comment[1:] if comment.startswith(' ') else comment
            line = line[:k] + '///< ' + escape(comment)[0]
        out.append(line)
        i += 1
    sys.stdout.write('\n'.join(out))


if __name__ == '__main__':
    main(sys.argv[1])
