#pragma once
// The mark that tells a file this program made for itself (the temporary WAV
// of an entry, a destination being written) from a file that only has such
// a name. A name is no proof: a recording may be called a_TMP.WAV. The mark
// is an extended attribute written on the file the moment the program
// creates it, and taken off once the file has taken a destination's name. A
// file under one of the program's names that does not carry it is the
// user's: it is never written over, renamed or deleted.
//
// A file system that takes no extended attributes (FAT and exFAT disks,
// NTFS through FUSE, network shares) keeps no mark. There the program keeps
// a record of each such file in its data folder instead (ownfiles below):
// the file's device and inode, the name it was made under and its
// modification time then, written to the disk before the file is used and
// removed when the mark would be; once the file's bytes are final, their
// size and checksum too. A file that a killed run left there is known by its
// record as the program's own; after its disk was mounted again through
// FUSE, which numbers every file anew, by its name and by one of: holding
// exactly the bytes recorded; ending with the random token the record holds
// (PutOwnFileToken: a temporary WAV carries it while its bytes are not final,
// after everything its readers look at, and loses it before any output is
// made of it); or a name of random letters the program drew for it (a
// scratch file, a destination's partial file), which no one else made in
// that folder. A file that neither carries the mark nor has a record that
// proves it on such a disk cannot be told from a user's file
// (KeepsOwnFileMarks): it is left alone and named, which costs the user a
// deletion by hand and never a recording.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmarod {

// Marks the file open on fd; false when neither the mark nor the record
// could be written. The record names the file by the name the system gives
// the open file, or by `name` (absolute, as the system names it) for a file
// that has no name yet.
bool MarkAsOwnFile(int fd);
bool MarkAsOwnFile(int fd, const std::string& name);

// Creates the file path, which nothing may have yet, so that the mark is on
// it before the name stands for it: made without a name, marked (and, with
// lock, locked: flock, exclusive), then linked under path. On a disk that
// cannot do so (FUSE, network shares) the file is made under its name and
// locked and marked right after: a run ended in that instant leaves an
// empty file, which holds nothing to lose. Returns the file open for
// reading and writing, or -1 with errno (EEXIST: something has the name).
// mode is masked by the umask as for any new file.
int CreateOwnFile(const std::string& path, bool lock, mode_t mode = 0666);
// The same under a fresh name: the six characters before the last
// suffixLength characters of pattern, "XXXXXX", are replaced by random
// letters and digits until the name is free; pattern receives the name.
int CreateOwnFileWithFreshName(std::string& pattern, size_t suffixLength, bool lock, mode_t mode = 0666);
// The bytes of the file open on fd are final (the temporary WAV once the
// restoration is over, before the output is made of it): where a record
// stands for the mark, it notes their size and checksum, so that the file is
// known by them should its disk be mounted again through FUSE and number it
// anew. The file is read whole (nothing is noted when stopped says so, or
// when it is written to meanwhile). False when nothing was noted: the disk
// keeps the mark, or no record proves the file the program's.
bool NoteOwnFileContent(int fd, const std::function<bool()>& stopped = {});
// Where a record stands for the mark: the token it holds, appended to the
// file open on fd (16 random bytes after an 8-byte marker, kOwnFileTokenTail
// Bytes in all), so that the file is known by its own bytes while they are
// not final, should its disk be mounted again and number it anew. Only for a
// file whose readers look no further than its own sizes say (a WAV file:
// the token lies after its last chunk). Nothing is written when the file
// already ends with it. False when nothing carries it now (the disk keeps
// the mark, no record, or the write failed).
inline constexpr size_t kOwnFileTokenBytes = 16;
inline constexpr size_t kOwnFileTokenTailBytes = 8 + kOwnFileTokenBytes;
bool PutOwnFileToken(int fd);
// Whether the file under path (never through a symbolic link) ends with the
// token its record holds: its last kOwnFileTokenTailBytes bytes are no part
// of what it holds.
bool EndsWithOwnFileToken(const std::string& path);
// The RIFF size and data size a writer of the WAV file under path puts in
// its header until it knows the real ones: where a record stands for the
// mark, eight bytes of its token, so that a file whose writer was killed is
// known by its header; else 0 and 0. Written in the file's byte order
// (little-endian). Once the samples are written, the writer puts the token
// at the file's end (PutOwnFileToken) before it writes the real sizes over
// the placeholders: the file carries the token at every instant.
void PlaceholderWavSizes(const std::string& path, uint32_t& riffSize, uint32_t& dataBytes);
// The same for a WAV writer that cannot look at the records itself (a
// decoder in a process of its own, handed these by the run): the sizes its
// header holds while it writes, and the tail (kOwnFileTokenTailBytes bytes,
// as PutOwnFileToken puts it) it appends after its samples before it writes
// the real sizes, so that the file under path carries the token at every
// instant. Sizes 0 and no tail where no record with a token stands for the
// mark; no tail for a file under a fresh name, which its name proves.
struct OwnFileTokenBytes {
  uint32_t riffSize = 0;
  uint32_t dataBytes = 0;
  std::string tail;
};
OwnFileTokenBytes OwnFileTokenBytesFor(const std::string& path);
// Cuts the token off the end of the file open on fd, where it is; true when
// the file no longer ends with it.
bool TakeOffOwnFileToken(int fd);
// The file from (one of the program's, with a record) is about to take the
// name to: its record names it by both names from now on, so that a run
// killed right after the rename leaves a file its record still proves.
// False when there is no record to note it in.
bool NoteOwnFileRename(const std::string& from, const std::string& to);
// Takes the mark (or the record) off again (nothing when there is none).
void RemoveOwnFileMark(int fd);
// Whether the file carries the mark or a record proves it the program's:
// through fd, or under path, never through a symbolic link (a link is never
// the program's own).
bool CarriesOwnFileMark(int fd);
bool CarriesOwnFileMark(const std::string& path);
// Whether a record of the file open on fd is kept, whatever name the file
// had when it was made: a finished file that took its final name before it
// lost its record (its run was killed in between) still has one.
bool HasOwnFileRecord(int fd);
// Whether the file system of the file open on fd keeps the mark at all.
bool KeepsOwnFileMarks(int fd);

// The record of a marked file that is deleted goes with it: by the identity
// the file had, or by the name it has now (looked at before it is deleted).
void ForgetOwnFileRecord(dev_t device, ino_t inode);
void ForgetOwnFileRecord(const std::string& path);

// The running copy of the program (another process than this one) that made
// the file open on fd and is still at work, as its record names it; 0 when
// no record proves the file the program's or its process has ended.
pid_t OwnFileWriter(int fd);
// The running copy of the program (another process than this one) whose
// record knows the file open on fd by its name and its token or bytes, the
// file having another number than it was made with (a disk mounted through
// FUSE numbers its files anew when it is mounted again, where that run
// still holds it open on the old mount); 0 when there is none.
pid_t OwnFileWriterKnownByName(int fd);

// Deletes the records that can never prove a file again: of a process that
// has ended, whose file's name stands for no file now or for another one, in
// a folder that is there. A record that knows its file's bytes stays while
// the name stands for a file of their size (a disk mounted through FUSE
// numbers its files anew when it is mounted again: it may be the same file).
// Returns the names the deleted records held.
std::vector<std::string> PruneOwnFileRecords();

// The folder of the records: the application-data folder's
// "Velmarod4 (64 bits)/Own files/", ending in '/'; "" when there is none.
std::string OwnFileRecordFolder();

}  // namespace velmarod
