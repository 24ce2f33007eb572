#!/usr/bin/python3
# The yardstick of bench/run: the default merge of two comment files as a
# plain lxml script does it. Both files are read with iterparse, each chat
# cleared once read; file 1's header is kept; a chat of file 2 whose number
# file 1 (or an earlier chat of its own file) holds is left out; the chats
# are sorted by date, ties in the order read, and written in the tool's
# format, so that the two files can be compared byte for byte. It knows
# nothing of the tool's limits, filters or messages.
# Usage: bench/peer_lxml.py INFILE1 INFILE2 OUTFILE
import re
import sys

from lxml import etree

ATTRIBUTE_ESCAPES = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;",
                                   "\r": "&#13;", "\t": "&#9;", "\n": "&#10;"})
TEXT_ESCAPES = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\r": "&#13;"})
LEADING_NUMBER = re.compile(r"\s*[-+]?\d+")


def number(text):
    """The leading decimal number of an attribute, 0 where there is none."""
    found = LEADING_NUMBER.match(text or "")
    return int(found.group()) if found else 0


def read(path, header, chats, seen):
    for _, element in etree.iterparse(path, events=("end",), tag=("chat", "thread", "view_counter")):
        if element.tag == "chat":
            no = number(element.get("no"))
            if no not in seen:
                seen.add(no)
                chats.append((number(element.get("date")), no, element.get("mail") or "",
                              element.get("user_id") or "", number(element.get("vpos")), element.text or ""))
        elif header is not None and element.tag not in header:
            header[element.tag] = dict(element.attrib)
        element.clear()
        parent = element.getparent()
        while parent is not None and element.getprevious() is not None:
            del parent[0]


def main():
    first, second, output = sys.argv[1:4]
    header, chats, seen = {}, [], set()
    read(first, header, chats, seen)
    read(second, None, chats, seen)
    chats.sort(key=lambda chat: chat[0])
    thread = header.get("thread", {})
    thread_id = thread.get("thread", "").translate(ATTRIBUTE_ESCAPES)
    with open(output, "w", encoding="utf-8", newline="", buffering=1 << 20) as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<packet>')
        out.write('<thread last_res="%d" resultcode="%d" thread="%s" ticket="%d"/>\n' % (
            number(thread.get("last_res")), number(thread.get("resultcode")), thread_id,
            number(thread.get("ticket"))))
        out.write('<view_counter video="%d"/>\n' % number(header.get("view_counter", {}).get("video")))
        for date, no, mail, user_id, vpos, text in chats:
            mail = ' mail="%s"' % mail.translate(ATTRIBUTE_ESCAPES) if mail else ""
            out.write('<chat date="%d" no="%d"%s thread="%s" user_id="%s" vpos="%d">%s</chat>\n' % (
                date, no, mail, thread_id, user_id.translate(ATTRIBUTE_ESCAPES), vpos,
                text.translate(TEXT_ESCAPES)))
        out.write("</packet>\n")


if __name__ == "__main__":
    main()
