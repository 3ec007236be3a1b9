// The collection on packs made here: folders, ZIP, TAR and 7z archives
// written with libarchive's writer, and a table of hostile archives (names
// that climb out, absolute names, links, encryption, an unknown method, a
// corrupt file, a bomb, code page 437 names), each giving one line naming
// the entry while the rest of the pack is read.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/collection.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The kinds of entry MakeArchive can write. Only kFile carries data; the two link kinds carry a
// target instead.
enum class EntryType { kFile, kFolder, kSymlink, kHardlink };

// The constructor's defaults let a plain file be written as {"name", "data"} in the tables below.
struct Entry {
  Entry(std::string n, std::string d, EntryType t = EntryType::kFile, std::string to = "")
      : name(std::move(n)), data(std::move(d)), type(t), target(std::move(to)) {}
  std::string name;
  std::string data;
  EntryType type;
  std::string target;  // for links
};

// Gives the art followed by an end-of-file character (26) and a 128-byte SAUCE record, which
// readers look for at the end of a file. The title must fit in 35 bytes and the author in 20, as
// nothing here cuts them and a longer one would run into the next field.
Bytes Sauced(const std::string& art, const std::string& title, const std::string& author) {
  Bytes b(art.begin(), art.end());
  b.push_back(26);
  uint8_t rec[128] = {};
  std::memcpy(rec, "SAUCE00", 7);
  // Title, author and group are padded with spaces, not zeros. They fill bytes 7 to 81: title at
  // 7, author at 7 + 35 = 42, group at 62, so the date starts at 82.
  std::memset(rec + 7, ' ', 35 + 20 + 20);
  std::memcpy(rec + 7, title.data(), title.size());
  std::memcpy(rec + 42, author.data(), author.size());
  std::memcpy(rec + 82, "19960412", 8);
  rec[94] = 1;   // character data
  // Width and height are two-byte numbers, low byte first; their high bytes stay zero from the
  // initialiser.
  rec[96] = 80;  // width
  rec[98] = 25;  // height
  b.insert(b.end(), rec, rec + 128);
  return b;
}

// Copies byte for byte, NULs included, so a SAUCE record survives being passed as an Entry's or a
// file's data.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

class Collection : public ::testing::Test {
 protected:
  // Each test gets a fresh folder of its own, which TearDown removes with everything in it.
  // mkdtemp writes the final name over the X's, so the template must be a writable array.
  void SetUp() override {
    char tmpl[] = "/tmp/veltrax-collection-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // Missing parent folders are made first, so "pack/sub/z.asc" needs no preparation. The temporary
  // stream closes at the end of its statement, so the data is in the file on return.
  void WriteFile(const std::string& name, const std::string& data) {
    fs::create_directories(fs::path(PathOf(name)).parent_path());
    std::ofstream(PathOf(name), std::ios::binary) << data;
  }

  // An archive in `format` ("zip", "tar", "7zip") with these entries;
  // `options` as archive_write_set_options takes them.
  std::string MakeArchive(const std::string& name, const std::string& format, const std::vector<Entry>& entries,
                          const std::string& options = "", const char* passphrase = nullptr) {
    struct archive* a = archive_write_new();
    EXPECT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK) << archive_error_string(a);
    if (!options.empty()) {
      EXPECT_EQ(archive_write_set_options(a, options.c_str()), ARCHIVE_OK) << archive_error_string(a);
    }
    // Options and passphrase have to be set before the archive is opened for writing; libarchive
    // accepts them only on a new writer.
    if (passphrase != nullptr) archive_write_set_passphrase(a, passphrase);
    const std::string path = PathOf(name);
    EXPECT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
      struct archive_entry* ae = archive_entry_new();
      archive_entry_copy_pathname(ae, e.name.c_str());
      archive_entry_set_perm(ae, 0644);
      // A fixed time keeps the archive's contents independent of when the test runs.
      archive_entry_set_mtime(ae, 820000000, 0);
      switch (e.type) {
        case EntryType::kFile:
          archive_entry_set_filetype(ae, AE_IFREG);
          // The size goes into the header, so it must be known before archive_write_header;
          // libarchive then accepts no more data than that for the entry.
          archive_entry_set_size(ae, la_int64_t(e.data.size()));
          break;
        case EntryType::kFolder:
          archive_entry_set_filetype(ae, AE_IFDIR);
          break;
        case EntryType::kSymlink:
          archive_entry_set_filetype(ae, AE_IFLNK);
          archive_entry_copy_symlink(ae, e.target.c_str());
          break;
        // A hard link has no file type of its own: the entry stays a regular file, and the link
        // target is what marks it.
        case EntryType::kHardlink:
          archive_entry_set_filetype(ae, AE_IFREG);
          archive_entry_copy_hardlink(ae, e.target.c_str());
          break;
      }
      // libarchive's codes are negative and fall with severity, so this accepts OK and warnings
      // but not a failed or fatal header.
      EXPECT_GE(archive_write_header(a, ae), ARCHIVE_WARN) << archive_error_string(a);
      if (e.type == EntryType::kFile && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
      archive_entry_free(ae);
    }
    // Closing writes what follows the entries, such as a ZIP's central directory. Several cases
    // patch that directory afterwards, so the file must be complete before its path is returned.
    archive_write_close(a);
    archive_write_free(a);
    return path;
  }

  // A file that cannot be opened gives an empty vector, not an error.
  Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the whole file, which is how the patched archives are put back.
  void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

  // The packs of `paths` and what was said on stderr while reading them.
  std::vector<Pack> Collect(const std::vector<std::string>& paths, std::string* said,
                            CollectOptions options = CollectOptions{}) {
    // Capturing must begin before CollectPacks and end right after it, so `said` holds only this
    // call's messages. It is overwritten on each call, not added to.
    testing::internal::CaptureStderr();
    std::vector<Pack> packs = CollectPacks(paths, options);
    *said = testing::internal::GetCapturedStderr();
    return packs;
  }

  std::string dir_;
};

// Keeps the pack's own order, so comparing the result also checks how the pieces are sorted.
std::vector<std::string> NamesOf(const Pack& pack) {
  std::vector<std::string> names;
  for (const Piece& p : pack.pieces) names.push_back(p.name);
  return names;
}

// The pointer leads into the pack's own vector, so it is good only while that pack lives and is
// not replaced; null when no piece has the name.
const Piece* Find(const Pack& pack, const std::string& name) {
  for (const Piece& p : pack.pieces) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Counts line breaks, so a last line without one is not counted.
size_t Lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST_F(Collection, KindsFormatsAndSauceOfAFolder) {
  const std::string sauced = Str(Sauced("\x1b[1;31mHI\x1b[0m\r\n", "Red Hi", "Ann"));
  WriteFile("pack/b.ANS", sauced);
  // The literal is split because a hex escape takes every hex digit that follows: "\x0favatar"
  // would swallow the "a" of "avatar".
  WriteFile("pack/a.avt", "\x16\x01\x0f" "avatar");
  WriteFile("pack/c.pcb", "@X0Fpcb");
  WriteFile("pack/d.bbs", "wildcat");
  WriteFile("pack/e.xb", "XBIN\x1a");
  WriteFile("pack/f.png", "\x89PNG");
  WriteFile("pack/g.exe", "MZ");
  WriteFile("pack/readme", "x");
  WriteFile("pack/File_Id.Diz", "the pack's description");
  WriteFile("pack/sub/z.asc", "in a subfolder");
  std::string said;
  std::vector<Pack> packs = Collect({PathOf("pack")}, &said);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(said, "");
  // The order ignores case: by plain byte order "File_Id.Diz" would come first. The file in the
  // subfolder is absent because this collection is not recursive.
  EXPECT_EQ(NamesOf(packs[0]), (std::vector<std::string>{"a.avt", "b.ANS", "c.pcb", "d.bbs", "e.xb", "f.png",
                                                          "File_Id.Diz", "g.exe", "readme"}));
  ASSERT_TRUE(packs[0].file_id);
  EXPECT_EQ(*packs[0].file_id, "the pack's description");

  struct Want {
    std::string name;
    PieceKind kind;
    std::string format;
    std::string ending;
  };
  // The ending is reported in capitals with its dot, however the file spells it, while the piece's
  // name keeps its own spelling.
  const std::vector<Want> wants = {
      {"a.avt", PieceKind::kDisplay, "Avatar", ".AVT"},   {"b.ANS", PieceKind::kDisplay, "ANSI", ".ANS"},
      {"c.pcb", PieceKind::kDisplay, "PCBoard", ".PCB"},  {"d.bbs", PieceKind::kDisplay, "Wildcat", ".BBS"},
      {"e.xb", PieceKind::kPicture, "XBin", ".XB"},       {"f.png", PieceKind::kSkipped, "image", ".PNG"},
      {"g.exe", PieceKind::kSkipped, "program", ".EXE"},  {"readme", PieceKind::kSkipped, "-", ""},
      {"File_Id.Diz", PieceKind::kDisplay, "ASCII", ".DIZ"},
  };
  for (const Want& w : wants) {
    const Piece* p = Find(packs[0], w.name);
    ASSERT_NE(p, nullptr) << w.name;
    EXPECT_EQ(p->kind, w.kind) << w.name;
    EXPECT_EQ(p->format, w.format) << w.name;
    EXPECT_EQ(p->ending, w.ending) << w.name;
    // A reason is given exactly when a piece is skipped; a picture such as e.xb is neither skipped
    // nor given one.
    EXPECT_EQ(p->kind == PieceKind::kSkipped, !p->skip_reason.empty()) << w.name;
    EXPECT_EQ(p->pack, PathOf("pack"));
  }
  const Piece* b = Find(packs[0], "b.ANS");
  // The size is that of the whole file, SAUCE record included.
  EXPECT_EQ(b->size, sauced.size());
  ASSERT_TRUE(b->sauce);
  EXPECT_EQ(b->sauce->title, "Red Hi");
  EXPECT_EQ(b->sauce->author, "Ann");
  EXPECT_FALSE(Find(packs[0], "a.avt")->sauce);

  CollectOptions recursive;
  recursive.recursive = true;
  packs = Collect({PathOf("pack")}, &said, recursive);
  ASSERT_NE(Find(packs[0], "sub/z.asc"), nullptr);
  EXPECT_EQ(NamesOf(packs[0]).back(), "sub/z.asc");
  // The XBin picture and the skipped files do not count as playable.
  EXPECT_EQ(PlayablePieces(packs).size(), 6u);  // a b c d, FILE_ID.DIZ, z
}

TEST_F(Collection, ArchivesOfEachFormatReadIntoMemory) {
  const Bytes sauced = Sauced("\x1b[44m blue \x1b[0m", "Blue", "Bo");
  const std::vector<Entry> entries = {
      {"FILE_ID.DIZ", "-=[ pack ]=-"},
      {"art/", "", EntryType::kFolder},
      {"art/one.ans", Str(sauced)},
      {"two.asc", "plain text\r\n"},
      {"notes.htm", "<p>"},
  };
  // The format name also serves as the file's ending, giving pack.zip, pack.pax and pack.7zip.
  for (const char* format : {"zip", "pax", "7zip"}) {
    SCOPED_TRACE(format);
    const std::string path = MakeArchive(std::string("pack.") + format, format, entries);
    std::string said;
    const std::vector<Pack> packs = Collect({path}, &said);
    EXPECT_EQ(said, "");
    ASSERT_EQ(packs.size(), 1u);
    // The folder entry "art/" is not a piece, and the result is sorted without regard to case, not
    // kept in archive order.
    EXPECT_EQ(NamesOf(packs[0]), (std::vector<std::string>{"art/one.ans", "FILE_ID.DIZ", "notes.htm", "two.asc"}));
    ASSERT_TRUE(packs[0].file_id);
    EXPECT_EQ(*packs[0].file_id, "-=[ pack ]=-");
    const Piece* one = Find(packs[0], "art/one.ans");
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->in_archive);
    EXPECT_EQ(one->size, sauced.size());
    ASSERT_TRUE(one->sauce);
    EXPECT_EQ(one->sauce->title, "Blue");
    EXPECT_EQ(Find(packs[0], "notes.htm")->kind, PieceKind::kSkipped);

    Bytes bytes;
    std::string err;
    ASSERT_TRUE(ReadPieceBytes(*one, CollectOptions{}, &bytes, &err)) << err;
    EXPECT_EQ(bytes, sauced);

    // Declared outside the block so that the path is still known after the PieceFile is destroyed,
    // when its folder must be gone.
    std::string tmp_path;
    {
      PieceFile file;
      ASSERT_TRUE(file.Open(*one, CollectOptions{}, &err)) << err;
      tmp_path = file.Path();
      EXPECT_EQ(ReadAll(tmp_path), sauced);
      // The temporary file takes only the piece's ending, in capitals; nothing else of the name
      // from the archive reaches the disk.
      EXPECT_EQ(fs::path(tmp_path).filename(), "piece.ANS");
      struct stat st;
      ASSERT_EQ(stat(fs::path(tmp_path).parent_path().c_str(), &st), 0);
      // Only the owner may enter the folder; the mask drops the file type bits from st_mode.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(fs::exists(fs::path(tmp_path).parent_path())) << "the private folder is removed";
  }
}

TEST_F(Collection, AFileAloneIsItsOwnPackAndOpensAsItself) {
  WriteFile("solo.ans", "hello");
  std::string said;
  // The missing path adds no pack, only its one line on stderr.
  const std::vector<Pack> packs = Collect({PathOf("solo.ans"), PathOf("missing.ans")}, &said);
  ASSERT_EQ(packs.size(), 1u);
  ASSERT_EQ(packs[0].pieces.size(), 1u);
  const Piece& p = packs[0].pieces[0];
  EXPECT_EQ(p.pack, "");
  // A lone file has no pack name, so its piece is named by the path as given.
  EXPECT_EQ(p.name, PathOf("solo.ans"));
  EXPECT_EQ(p.size, 5u);
  PieceFile file;
  std::string err;
  ASSERT_TRUE(file.Open(p, CollectOptions{}, &err));
  // A file already on disk is opened where it is, without a temporary copy.
  EXPECT_EQ(file.Path(), PathOf("solo.ans"));
  EXPECT_NE(said.find("missing.ans"), std::string::npos);
  EXPECT_EQ(Lines(said), 1u);
}

// Patches bytes of a file in place.
void Patch(Bytes* b, size_t at, std::initializer_list<uint8_t> with) {
  // `at` and the bytes written must lie within `b`: this overwrites without growing the vector or
  // checking the range.
  size_t i = at;
  for (uint8_t v : with) (*b)[i++] = v;
}

// Gives the offset of the first match at or after `from`, or npos. `from` must not be past the
// end.
size_t FindBytes(const Bytes& b, const std::string& what, size_t from = 0) {
  const auto it = std::search(b.begin() + long(from), b.end(), what.begin(), what.end());
  return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

// One hostile archive: how it is made, the entry its line must name (""
// when the whole archive is refused), and the good piece still read ("" for
// none).
struct Hostile {
  std::string label;
  // Returns the path of the archive it makes. It runs only when the loop reaches its case, so
  // building the table writes nothing.
  std::function<std::string(Collection*, const std::string& dir)> make;
  std::string named;
  std::string survivor;
  size_t lines = 1;  // an archive that is also cut short says so on a line of its own
};

}  // namespace

// A friend of the fixture in all but name: the cases build through it.
class HostileArchives : public Collection {
 public:
  using Collection::MakeArchive;
  using Collection::PathOf;
  using Collection::ReadAll;
  using Collection::WriteAll;
};

// The cases share one folder but use different file names, so none overwrites another and the
// folder can be searched for strays once at the end.
TEST_F(HostileArchives, EachGivesOneLineAndTheRestGoesOn) {
  const Entry good{"good.ans", "\x1b[32mgood\x1b[0m"};
  const std::vector<Hostile> cases = {
      {"climbs out", [&](Collection*, const std::string&) {
         return MakeArchive("climb.zip", "zip", {{"../../x.ans", "evil"}, good});
       }, "../../x.ans", "good.ans"},
      {"climbs out in the middle", [&](Collection*, const std::string&) {
         return MakeArchive("mid.tar", "pax", {{"art/../../x.ans", "evil"}, good});
       }, "art/../../x.ans", "good.ans"},
      {"absolute", [&](Collection*, const std::string&) {
         return MakeArchive("abs.tar", "pax", {{"/tmp/x.ans", "evil"}, good});
       }, "/tmp/x.ans", "good.ans"},
      {"symbolic link", [&](Collection*, const std::string&) {
         return MakeArchive("link.tar", "pax", {{"passwd.ans", "", EntryType::kSymlink, "/etc/passwd"}, good});
       }, "passwd.ans", "good.ans"},
      {"hard link", [&](Collection*, const std::string&) {
         // The good entry comes first because the hard link refers back to it.
         return MakeArchive("hard.tar", "pax", {good, {"again.ans", "", EntryType::kHardlink, "good.ans"}});
       }, "again.ans", "good.ans"},
      {"encrypted", [&](Collection*, const std::string&) {
         // ZIP encryption covers an entry's data but not its name, so the message can still name
         // it.
         return MakeArchive("secret.zip", "zip", {{"secret.ans", "hidden art"}}, "zip:encryption=zipcrypt",
                            "password");
       }, "secret.ans", ""},
      {"unknown method", [&](Collection*, const std::string&) {
         const std::string path = MakeArchive("method.zip", "zip", {{"odd.ans", "odd"}, good}, "zip:compression=store");
         Bytes b = ReadAll(path);
         // Method 77 in the entry's local header and its central directory record.
         const size_t local = FindBytes(b, "PK\x03\x04");
         // The method follows the signature (4 bytes), version (2) and flags (2), hence 8. The
         // central record has one more version field, hence 10. FindBytes stops at the first
         // match, which belongs to odd.ans, so good.ans stays intact.
         Patch(&b, local + 8, {77, 0});
         const size_t central = FindBytes(b, std::string("PK\x01\x02", 4));
         Patch(&b, central + 10, {77, 0});
         WriteAll(path, b);
         return path;
       }, "odd.ans", "good.ans"},
      {"claims gigabytes", [&](Collection*, const std::string&) {
         const std::string path = MakeArchive("bomb.zip", "zip", {{"bomb.ans", "tiny"}, good}, "zip:compression=store");
         Bytes b = ReadAll(path);
         // Its size, in the local header (at 22) and the central directory (at 24): 4 GiB less 16.
         Patch(&b, FindBytes(b, "PK\x03\x04") + 22, {0xF0, 0xFF, 0xFF, 0xFF});
         // The bytes are low first and make 0xFFFFFFF0, just under 0xFFFFFFFF, the value that
         // would refer to a ZIP64 field. Only the uncompressed size changes; the compressed size
         // still leads to the next entry.
         Patch(&b, FindBytes(b, std::string("PK\x01\x02", 4)) + 24, {0xF0, 0xFF, 0xFF, 0xFF});
         WriteAll(path, b);
         return path;
       }, "bomb.ans", "good.ans"},
      {"claims gigabytes, then ends", [&](Collection*, const std::string&) {
         // Plain ustar puts the entry's header in the first 512 bytes, where the fixed offsets
         // below expect it.
         const std::string path = MakeArchive("bomb.tar", "ustar", {{"bomb.ans", "tiny"}});
         Bytes b = ReadAll(path);
         // The size field (octal, at 124) says 8 GiB; the checksum (at 148) made again.
         const char* huge = "77777777777";
         // Eleven octal sevens are 8^11 - 1 = 8589934591 bytes. The field is 12 bytes long, and
         // its terminator is left alone.
         std::memcpy(b.data() + 124, huge, 11);
         // A tar checksum is the sum of the header's 512 bytes with the checksum field itself
         // counted as spaces, so it is blanked before adding.
         std::memset(b.data() + 148, ' ', 8);
         unsigned sum = 0;
         for (size_t i = 0; i < 512; ++i) sum += b[i];
         // Six octal digits always suffice, as 512 * 255 = 130560 is 377000 in octal. With the NUL
         // that fills seven bytes, and the eighth stays a space.
         std::snprintf(reinterpret_cast<char*>(b.data() + 148), 8, "%06o", sum);
         WriteAll(path, b);
         return path;
       }, "bomb.ans", "", 2},
      {"expands past the cap", [&](Collection*, const std::string&) {
         // Three MiB of spaces deflate to very little, so only the size after unpacking exceeds
         // the 1 MiB cap set below.
         return MakeArchive("zeros.zip", "zip", {{"zeros.ans", std::string(3 << 20, ' ')}, good},
                            "zip:compression=deflate");
       }, "zeros.ans", "good.ans"},
      {"corrupt", [&](Collection*, const std::string&) {
         const std::string path = MakeArchive("corrupt.zip", "zip", {good});
         Bytes b = ReadAll(path);
         // Byte 0 is among those changed, so even the first signature is broken. The archive is
         // refused as a whole, and the line names the archive, not an entry.
         for (size_t i = 0; i < b.size(); i += 7) b[i] ^= 0x5A;
         WriteAll(path, b);
         return path;
       }, "corrupt.zip", ""},
      {"not an archive at all", [&](Collection*, const std::string&) {
         const std::string path = PathOf("words.zip");
         WriteAll(path, Bytes(4000, 'x'));
         return path;
       }, "words.zip", ""},
  };
  CollectOptions options;
  options.max_entry_bytes = 1 << 20;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = c.make(this, dir_);
    std::string said;
    const std::vector<Pack> packs = Collect({path}, &said, options);
    EXPECT_EQ(Lines(said), c.lines) << said;
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    if (!c.survivor.empty()) {
      ASSERT_EQ(packs.size(), 1u);
      EXPECT_EQ(NamesOf(packs[0]), std::vector<std::string>{c.survivor});
      Bytes bytes;
      std::string err;
      // Reading happens again from the archive, so this shows that the bad entry does not hinder
      // fetching the good one later.
      EXPECT_TRUE(ReadPieceBytes(packs[0].pieces[0], options, &bytes, &err)) << err;
      EXPECT_EQ(Str(bytes), good.data);
    } else {
      // With no survivor expected, either no pack at all or a pack without pieces will do.
      for (const Pack& p : packs) {
        for (const Piece& piece : p.pieces) EXPECT_EQ(piece.name, "good.ans") << "only the good entry may be read";
      }
    }
  }
  // Nothing was written beside the archives or above them.
  for (const auto& e : fs::directory_iterator(dir_)) {
    // An unpacked "art" folder, for example, would fail this.
    EXPECT_TRUE(e.is_regular_file()) << e.path();
  }
  // From the test's folder "../../x.ans" leads two levels up, to /x.ans. The middle case,
  // "art/../../x.ans", leads only one up, to /tmp/x.ans, which is also the absolute case's target.
  EXPECT_FALSE(fs::exists(fs::path(dir_).parent_path().parent_path() / "x.ans"));
  EXPECT_FALSE(fs::exists("/tmp/x.ans"));
}

TEST_F(HostileArchives, NamesThatAreNotUtf8AreShownEscapedAndStillRead) {
  // A ZIP from DOS: the name in code page 437 ("CAF\x82.ANS", é), no UTF-8 flag.
  const std::string path = MakeArchive("dos.zip", "zip", {{"CAF\x82.ANS", "caf\xe9 art"}, {"ok.ans", "ok"}});
  Bytes b = ReadAll(path);
  for (const std::string& sig : {std::string("PK\x03\x04"), std::string("PK\x01\x02", 4)}) {
    // The fourth signature byte tells the headers apart: 3 is a local header, 1 a central
    // directory record, whose extra version field moves the flags two bytes on.
    const size_t flags = sig[3] == 3 ? 6 : 8;  // the general purpose flags: bit 11 says UTF-8
    for (size_t at = FindBytes(b, sig); at != std::string::npos; at = FindBytes(b, sig, at + 4)) {
      // Bit 11 of the low-byte-first flags is bit 3 of the second byte, hence the + 1 and the mask
      // 0x08.
      b[at + flags + 1] &= uint8_t(~0x08);
    }
  }
  WriteAll(path, b);
  std::string said;
  const std::vector<Pack> packs = Collect({path}, &said);
  ASSERT_EQ(packs.size(), 1u);
  ASSERT_EQ(packs[0].pieces.size(), 2u);
  // The piece keeps the raw byte, so it can still be found in the archive by name; only the shown
  // form is escaped. Byte 0x82 is 130, or 202 in octal.
  EXPECT_EQ(packs[0].pieces[0].name, "CAF\x82.ANS");
  EXPECT_EQ(Lines(said), 1u) << said;
  EXPECT_NE(said.find("CAF\\202.ANS"), std::string::npos) << said;
  EXPECT_EQ(ShownPieceName(packs[0].pieces[0]), path + ":CAF\\202.ANS");
  Bytes bytes;
  std::string err;
  ASSERT_TRUE(ReadPieceBytes(packs[0].pieces[0], CollectOptions{}, &bytes, &err)) << err;
  EXPECT_EQ(Str(bytes), "caf\xe9 art");
}
