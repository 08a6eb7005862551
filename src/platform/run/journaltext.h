// The undo journal's text: the lines a journal is made of, and the pieces
// they are written with.  Shared by the journal a run keeps and by
// tarnsetr --undo, which reads it back.
//
// The journal is a text file of lines:
//
//   tarnsetr undo journal 1
//   begun 2026-12-22T07:30:15Z pid 4242
//   new 12 03003a...00                      the bytes the run writes from offset 12 into
//                                           every file: type code, directory text, its NUL
//   ident DEV INO UID GID MODE SIZE HASH REALPATH
//                                           what makes it that file, before its file or
//                                           write line: owner, group, mode (octal) and
//                                           length as the run left it, a hash of its
//                                           header bytes outside 12-79 (which no run
//                                           changes: how an undo knows it on a share
//                                           mounted again, where the numbers change), and
//                                           its path with no symbolic link in it, which
//                                           the undo walks without following any
//   shape DEV INO SIZE HASH                 (journals of older runs: length and hash only;
//                                           such a journal is not undone)
//   file DEV INO OLDHEX PATH                a file and its bytes over that span before
//   same DEV INO PATH                       a file that already held them (unchanged)
//   write DEV INO OFFSET OLDHEX NEWHEX PATH the exact change one write makes to one file,
//                                           where it is not the one above (the file changed
//                                           since it was first read; every line of an undo)
//   complete 2026-12-22T07:30:16Z           the update finished and was flushed
//   ended 1 2026-12-22T07:30:16Z            the run ended with this exit code instead
//   undo PATH                               (an undo's journal) the journal it undid
//
// PATH is the host path, last on the line, with "\", control bytes and DEL
// written as \xNN.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run/ledger.h"

namespace pcemu::journaltext {

using Bytes = std::vector<uint8_t>;

using som::SETTINGS_AT;
using som::SETTINGS_END;
constexpr const char* MAGIC = "tarnsetr undo journal 1";

// One past the settings a header holds: the type code, the directory text
// and its NUL, at most SETTINGS_END.
size_t settings_end(const uint8_t* hdr);

// Lower-case hexadecimal, two digits a byte, and back (nullopt for anything
// else).
std::string hex(const uint8_t* p, size_t n);
void append_hex(std::string& out, const uint8_t* p, size_t n);
std::optional<Bytes> unhex(const std::string& s);

// A host path as the last word of a line, and back.
std::string escape_path(const std::string& p);
void append_escaped(std::string& out, std::string_view p);
std::optional<std::string> unescape_path(const std::string& s);

// The time now (or ts) in UTC: 2026-12-22T07:30:15Z, or compact for a file
// name (2026-12-22T073015).
std::string utc_now(bool compact);
std::string utc_time(const timespec& ts, bool compact);
std::string errtext(int e);

// The 64-bit FNV-1a hash of a header's bytes outside 12-79, which no run
// changes, and the shape line that records it with the file's length.
uint64_t shape_hash(const uint8_t* hdr);
std::string shape_line(dev_t dev, ino_t ino, off_t size, const uint8_t* hdr);
std::string hash_text(const uint8_t* hdr);

// The ident line of a file the run identified under its lock (nothing for
// one it did not); appended to out with the shape hash of its header as
// read, when the caller has it.
std::string ident_line(const FileRecord& rec);
void append_ident(std::string& out, const FileRecord& rec, uint64_t shape);

// A record's host path, appended as the last word of a line.
void append_host_path(std::string& out, const FileRecord& rec);

// The lines of one write to a file (its ident line first).
std::string record_write(const FileRecord& rec, long offset, const uint8_t* old, const uint8_t* now, size_t count);

// The first two lines of a journal.
std::string journal_head();

}  // namespace pcemu::journaltext
