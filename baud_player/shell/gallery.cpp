// The gallery: packs collected, each piece given a safe name of ours and a
// key (its bytes and options), the pieces whose key changed made by the
// workers, then the indexes and the manifests written.
//
// Layout: OUTDIR/assets/ (player, style, font, written once), a folder per
// pack, OUTDIR/<pack>/ with the pieces' files, its index.html and
// manifest.txt; OUTDIR/index.html is the pack's index for one pack, the index
// of the packs for several. The same layout whatever the number of packs,
// so galleries made on several machines merge by copying their folders.
#include "shell/gallery.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver.h"
#include "outputs/file_out.h"
#include "outputs/gallery_files.h"
#include "outputs/gallery_html.h"
#include "outputs/shown_path.h"
#include "outputs/text_picture.h"
#include "project_version.h"
#include "shell/collection.h"
#include "shell/gallery_manifest.h"
#include "shell/piece_kind.h"
#include "shell/progress_bar.h"
#include "shell/run.h"
#include "shell/run_outputs.h"
#include "shell/worker_pool.h"

namespace {

// Turns the packs named on the command line into a folder of web pages. Make splits the words into
// paths and rate, prepares the output folder and its assets, then Plan names the pieces, compares
// their keys with the pack's old manifest and queues a job for each one that has to be made.
// Workers are forked processes, so what MakePiece changes in memory stays with them; only its yes
// or no comes back, and Make stores that in the piece's made flag. WriteIndexes has to run last,
// because the manifests are written from those flags.
constexpr size_t kNameMax = 48;  // the safe part of a file or folder name
// A recording read back into its page: far above any piece's.
constexpr size_t kCastMax = size_t(1) << 30;

// A stranger's name as a name of ours: the last part only, letters, digits,
// '.', '-' and '_' kept, anything else '_', no leading dot, not too long (the
// ending kept).
std::string SafeName(std::string_view name, std::string_view fallback) {
  std::string out;
  for (const char c : std::string(BaseName(name))) {
    const bool keep = std::isalnum(uint8_t(c)) || c == '.' || c == '-' || c == '_';
    // Bytes are judged one at a time, so a space and a two-byte UTF-8 letter give three
    // underscores. The 0x80 test keeps the names ASCII even where the locale counts high bytes as
    // letters.
    out.push_back(keep && uint8_t(c) < 0x80 ? c : '_');
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  // An ending of up to 8 characters, dot included, survives the cut: a 60-character name ending in
  // .ANS keeps its first 44 characters and those 4, 48 in all. A longer ending is cut like the
  // rest.
  if (out.size() > kNameMax) {
    const size_t dot = out.rfind('.');
    const std::string ending = dot != std::string::npos && out.size() - dot <= 8 ? out.substr(dot) : "";
    out = out.substr(0, kNameMax - ending.size()) + ending;
  }
  // Nothing is left when the name was empty or made of dots alone.
  return out.empty() ? std::string(fallback) : out;
}

// Letter case does not matter, and neither does a folder in front of the name.
bool IsFileId(std::string_view name) {
  std::string base(BaseName(name));
  for (char& c : base) c = char(std::toupper(uint8_t(c)));
  return base == "FILE_ID.DIZ";
}

// The words after the paths that are the rate ("9600", "300 QZ"): a word of
// digits that names no file, and QZ after one.
size_t RateWords(const CommandLine& line) {
  const auto digits = [](std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return std::isdigit(uint8_t(c)); });
  };
  const auto exists = [](const char* w) {
    struct stat st;
    return stat(w, &st) == 0;
  };
  const int n = line.argc - line.first;
  std::vector<std::string_view> w(line.argv + line.first, line.argv + line.argc);
  // With QZ behind it a number is the rate even when a file has that name; there is no look at the
  // disk here.
  if (n >= 2 && (w[size_t(n - 1)] == "QZ" || w[size_t(n - 1)] == "qz") && digits(w[size_t(n - 2)])) return 2;
  // A lone number is taken as a path when something of that name exists: with a folder called 9600
  // here, "art.zip 9600" is two paths and no rate.
  if (n >= 1 && digits(w[size_t(n - 1)]) && !exists(line.argv[line.argc - 1])) return 1;
  return 0;
}

// What shapes a piece's files besides its bytes.
std::string OptionsKey(const Options& o, const std::vector<std::string>& rate) {
  // Every setting that PlayPiece hands to the run and that changes the files belongs in this text;
  // one left out would let pieces made with the old setting pass as up to date. The version is
  // part of it, so a new version makes everything again. The rate 300 QZ reads "rate=300,QZ,".
  std::string key = "veltrax-" + std::string(PROJECT_VERSION_TEXT) + " rate=";
  for (const std::string& w : rate) key += w + ",";
  key += " rows=" + std::to_string(o.rows) + " mono=" + std::to_string(o.mono) +
         " bit7=" + std::to_string(int(o.bit7)) + " crlf=" + std::to_string(o.files.crlf) +
         " all-bytes=" + std::to_string(o.files.all_bytes);
  return key;
}

// Follows symbolic links, and a folder of that name does not count.
bool FileThere(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes one level only: the parent has to exist already. A folder that is already there is a
// success, which lets a later run update the same gallery.
bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // mkdir left EEXIST in errno, which would not tell the user that something other than a folder
    // is in the way.
    errno = ENOTDIR;
  }
  std::fprintf(stderr, "veltrax: cannot make the folder '%s': %s\n", ShownPath(path).c_str(), std::strerror(errno));
  return false;
}

// A pack as the gallery makes it.
struct PackPlan {
  // Points into the vector of packs that Make holds, as do the entries of sources, so that vector
  // must stay alive and unchanged while the plans are used.
  const Pack* pack = nullptr;
  std::string folder;     // its name under OUTDIR
  std::string dir;        // OUTDIR/folder
  // The vectors sources, pieces and keys run in parallel: one index means the same piece in all
  // three.
  std::vector<const Piece*> sources;
  std::vector<GalleryPiece> pieces;
  // An empty key stands for a piece whose bytes could not be read.
  std::vector<std::string> keys;
  // As the previous run left it; WriteIndexes builds a new one instead of changing this.
  GalleryManifest manifest;
};

// Holds indexes into plans_ and its pieces, not pointers, since both vectors still grow while jobs
// are queued.
struct Job {
  size_t pack;
  size_t piece;
};

// Good for one call of Make, which fills the plans and jobs without clearing them first. The
// options and the command line are held by reference and must outlive the object.
class Gallery {
 public:
  Gallery(const Options& opts, const CommandLine& line) : opts_(opts), line_(line) {}
  int Make();

 private:
  bool Plan(const std::vector<Pack>& packs);
  bool MakePiece(const Job& job);
  bool PlayPiece(const PackPlan& plan, const GalleryPiece& piece, const std::string& path);
  bool WritePage(const PackPlan& plan, size_t index, const std::string& cast);
  void CaptureProgramOutput();
  void ShowProgramOutput(const GalleryPiece& piece);
  bool WriteIndexes();

  const Options& opts_;
  const CommandLine& line_;
  std::string outdir_;
  std::vector<std::string> rate_;
  std::string options_key_;
  CollectOptions collect_;
  std::vector<PackPlan> plans_;
  std::vector<Job> jobs_;
  size_t unreadable_ = 0;    // pieces whose bytes could not be read: neither made nor kept
  int program_output_ = -1;  // in a worker: its standard output, a scratch file
};

bool Gallery::Plan(const std::vector<Pack>& packs) {
  // The name of the shared folder is taken from the start, so a pack called assets lands in
  // assets-2.
  std::set<std::string> folders{"assets"};
  for (const Pack& pack : packs) {
    PackPlan plan;
    plan.pack = &pack;
    const std::string base = SafeName(pack.path, "pack");
    plan.folder = base;
    // Insertion fails while the name is in use: two packs that both come out as art.zip get
    // art.zip and art.zip-2, in the order of the paths.
    for (unsigned n = 2; !folders.insert(plan.folder).second; ++n) plan.folder = base + "-" + std::to_string(n);
    plan.dir = outdir_ + "/" + plan.folder;
    if (!MakeFolder(plan.dir)) return false;
    plan.manifest = ReadManifest(plan.dir + "/manifest.txt");
    // The FILE_ID.DIZ first (number 000), then the pieces in order.
    std::vector<const Piece*> order;
    // Only the first displayable FILE_ID.DIZ is taken; the loop below passes over every piece of
    // that name, so further ones do not appear.
    for (const Piece& piece : pack.pieces) {
      if (IsFileId(piece.name) && piece.kind == PieceKind::kDisplay && order.empty()) order.push_back(&piece);
    }
    const bool has_file_id = !order.empty();
    for (const Piece& piece : pack.pieces) {
      if (piece.kind != PieceKind::kSkipped && !IsFileId(piece.name)) order.push_back(&piece);
    }
    for (const Piece* source : order) {
      const Piece& piece = *source;
      char number[16];
      // With a FILE_ID.DIZ the count starts at 000 and the next piece is 001; without one the
      // first piece is 001 already. So the other pieces keep their numbers, and with them their
      // manifest entries, when a FILE_ID.DIZ comes or goes. The number also keeps equal names in
      // one pack apart.
      std::snprintf(number, sizeof number, "%03zu-", plan.pieces.size() + (has_file_id ? 0 : 1));
      GalleryPiece shown;
      shown.file_id = IsFileId(piece.name);
      shown.file = number + SafeName(piece.name, "piece");
      shown.name = piece.name;
      shown.format = piece.format;
      shown.picture = piece.kind == PieceKind::kPicture;
      shown.size = piece.size;
      shown.sauce = piece.sauce;
      std::vector<uint8_t> bytes;
      std::string err;
      std::string key;
      if (ReadPieceBytes(piece, collect_, &bytes, &err)) {
        // Only the key outlives this step; the bytes are dropped, so that a large collection is
        // not held in memory.
        key = PieceKey(bytes, options_key_);
      } else {
        std::fprintf(stderr, "veltrax: %s: %s\n", ShownPieceName(piece).c_str(), err.c_str());
        ++unreadable_;
      }
      const auto old = plan.manifest.find(shown.file);
      const std::string at = plan.dir + "/";
      // A matching key is not enough: the files must still be on disk, so deleting one of them
      // gets the piece made again. A picture has no recording to look for.
      shown.made = !key.empty() && old != plan.manifest.end() && old->second == key &&
                   FileThere(at + shown.file) && FileThere(at + GalleryPng(shown)) &&
                   FileThere(at + GalleryPage(shown)) && (shown.picture || FileThere(at + GalleryCast(shown)));
      // Both sizes are read before the pushes below, which makes them the indexes that this pack
      // and this piece are about to get.
      if (!shown.made && !key.empty()) jobs_.push_back({plans_.size(), plan.pieces.size()});
      plan.sources.push_back(&piece);
      plan.pieces.push_back(std::move(shown));
      plan.keys.push_back(std::move(key));
    }
    plans_.push_back(std::move(plan));
  }
  return true;
}

// The piece played on the simulated PC by a run of the program: its whole
// picture and its recording.
bool Gallery::PlayPiece(const PackPlan& plan, const GalleryPiece& piece, const std::string& path) {
  // Starts from default options and copies only what shapes the piece, so that outputs or modes
  // asked of the gallery itself do not leak into each run.
  Options o;
  o.virtual_pc = true;
  o.rows = opts_.rows;
  o.mono = opts_.mono;
  o.bit7 = opts_.bit7;
  o.files = opts_.files;
  o.whole = true;
  o.screenshot = plan.dir + "/" + GalleryPng(piece);
  o.shot_format = ShotFormat::kPng;
  o.cast = plan.dir + "/" + GalleryCast(piece);
  std::vector<std::string> words{"veltrax", path};
  words.insert(words.end(), rate_.begin(), rate_.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not change from here until the run is
  // over.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Words start at 1, after the program's name; the closing null of argv is not in the count.
  const CommandLine line{1, int(words.size()), argv.data()};
  CaptureProgramOutput();
  RunOutputs outputs(o, line);
  const bool ok = outputs.Open() && Run(o, line, outputs) == kExitOk;
  if (!ok) ShowProgramOutput(piece);
  return ok;
}

// What the program prints (its banner, its messages) is on its PC's screen,
// so in the recording; a worker's standard output is a scratch file, shown
// on stderr only when the run failed (it then says why).
void Gallery::CaptureProgramOutput() {
  // Flushing first sends text still in the buffer to where it belongs: the real output on the
  // first call, the scratch file, emptied just below, on later ones.
  std::fflush(stdout);
  if (program_output_ < 0) {
    program_output_ = memfd_create("veltrax-program-output", MFD_CLOEXEC);
    if (program_output_ < 0 || dup2(program_output_, STDOUT_FILENO) < 0) return;
  }
  (void)!ftruncate(STDOUT_FILENO, 0);
  // Truncating does not move the write position; without the seek the next output would start
  // behind a gap of zero bytes.
  lseek(STDOUT_FILENO, 0, SEEK_SET);
}

void Gallery::ShowProgramOutput(const GalleryPiece& piece) {
  std::fflush(stdout);
  if (program_output_ < 0) return;
  char text[4096];
  // Reads from the start without moving the position, and shows at most the first 4095 bytes.
  const ssize_t n = pread(STDOUT_FILENO, text, sizeof text - 1, 0);
  if (n <= 0) return;
  std::string said(text, size_t(n));
  std::string line;
  // The added line end brings out a last line that has none. CR and LF both end a line, and the
  // empty line between the two is dropped.
  for (const char c : said + "\n") {
    if (c != '\n' && c != '\r') {
      line.push_back(c);
      continue;
    }
    if (!line.empty()) {
      std::fprintf(stderr, "veltrax: %s: the program says: %s\n", piece.file.c_str(), ShownPath(line).c_str());
    }
    line.clear();
  }
}

bool Gallery::WritePage(const PackPlan& plan, size_t index, const std::string& cast) {
  const GalleryPiece& piece = plan.pieces[index];
  // An empty name means there is no neighbour on that side.
  const std::string prev = index > 0 ? GalleryPage(plan.pieces[index - 1]) : "";
  const std::string next = index + 1 < plan.pieces.size() ? GalleryPage(plan.pieces[index + 1]) : "";
  const GalleryPack pack{plan.folder, plan.pack->path, plan.pack->file_id, plan.pieces};
  const std::string path = plan.dir + "/" + GalleryPage(piece);
  OutFile page;
  std::string err;
  // Each step runs only if the one before it worked, so a page that was not written in full is
  // never committed.
  if (!page.Open(path, &err) ||
      !MakeGalleryPiecePage(page, pack, piece, piece.picture ? nullptr : &cast, prev, next, &err) ||
      !page.Commit(&err)) {
    std::fprintf(stderr, "veltrax: cannot save the page: %s\n", ShownPath(err).c_str());
    return false;
  }
  return true;
}

// In a worker: the piece's copy, picture, recording and page.
bool Gallery::MakePiece(const Job& job) {
  const PackPlan& plan = plans_[job.pack];
  const Piece& source = *plan.sources[job.piece];
  const GalleryPiece& piece = plan.pieces[job.piece];
  const std::string shown = ShownPieceName(source);
  std::vector<uint8_t> bytes;
  std::string err;
  // The bytes are read a second time because Plan kept only their key.
  if (!ReadPieceBytes(source, collect_, &bytes, &err) ||
      !ReplaceFile(plan.dir + "/" + piece.file, bytes.data(), bytes.size(), &err)) {
    std::fprintf(stderr, "veltrax: %s: %s\n", shown.c_str(), ShownPath(err).c_str());
    return false;
  }
  if (piece.picture) {
    std::vector<uint8_t> png;
    if (!TextPictureToPng(source.ending, bytes, &png, &err) ||
        !ReplaceFile(plan.dir + "/" + GalleryPng(piece), png.data(), png.size(), &err)) {
      std::fprintf(stderr, "veltrax: %s: %s\n", shown.c_str(), ShownPath(err).c_str());
      return false;
    }
    return WritePage(plan, job.piece, "");
  }
  // Stays in scope until the run below has finished with its path.
  PieceFile file;
  if (!file.Open(source, collect_, &err)) {
    std::fprintf(stderr, "veltrax: %s: %s\n", shown.c_str(), err.c_str());
    return false;
  }
  if (!PlayPiece(plan, piece, file.Path())) {
    std::fprintf(stderr, "veltrax: %s: not made (the run above says why)\n", shown.c_str());
    return false;
  }
  std::string cast;
  const std::string cast_path = plan.dir + "/" + GalleryCast(piece);
  // The run has left its recording on disk; the page needs the text itself.
  if (!ReadWholeFile(cast_path, kCastMax, &cast)) {
    std::fprintf(stderr, "veltrax: cannot read the recording '%s' back\n", ShownPath(cast_path).c_str());
    return false;
  }
  return WritePage(plan, job.piece, cast);
}

bool Gallery::WriteIndexes() {
  bool ok = true;
  std::vector<GalleryPack> packs;
  for (PackPlan& plan : plans_) {
    GalleryManifest manifest;
    for (size_t i = 0; i < plan.pieces.size(); ++i) {
      // A failed or unreadable piece gets no line, which is what makes the next run try it again.
      if (plan.pieces[i].made) manifest[plan.pieces[i].file] = plan.keys[i];
    }
    packs.push_back({plan.folder, plan.pack->path, plan.pack->file_id, plan.pieces});
    std::string err;
    // A failure here is reported and the loop goes on, so the other packs still get their indexes.
    if (!WriteIfChanged(plan.dir + "/manifest.txt", ManifestText(manifest), nullptr, &err) ||
        !WriteIfChanged(plan.dir + "/index.html", GalleryPackIndexHtml(packs.back(), "", "../assets/"), nullptr,
                        &err)) {
      std::fprintf(stderr, "veltrax: cannot save the gallery's index: %s\n", ShownPath(err).c_str());
      ok = false;
    }
  }
  // This page sits one level above the packs' own, hence the folder in front of the piece links
  // and assets/ without the leading ../ used above.
  const std::string top = packs.size() == 1 ? GalleryPackIndexHtml(packs[0], packs[0].folder + "/", "assets/")
                                            : GalleryTopIndexHtml(packs);
  std::string err;
  if (!WriteIfChanged(outdir_ + "/index.html", top, nullptr, &err)) {
    std::fprintf(stderr, "veltrax: cannot save the gallery's index: %s\n", ShownPath(err).c_str());
    ok = false;
  }
  return ok;
}

int Gallery::Make() {
  // Trailing slashes are dropped so that joined paths hold a single one; a lone / stays.
  outdir_ = *opts_.gallery;
  while (outdir_.size() > 1 && outdir_.back() == '/') outdir_.pop_back();
  const size_t rate_words = RateWords(line_);
  rate_.assign(line_.argv + line_.argc - rate_words, line_.argv + line_.argc);
  const std::vector<std::string> paths(line_.argv + line_.first, line_.argv + line_.argc - rate_words);
  if (paths.empty()) UsageError("--gallery needs the packs to show: --gallery OUTDIR PATH... [rate [QZ]]");
  options_key_ = OptionsKey(opts_, rate_);
  if (!MakeFolder(outdir_)) return kExitFailed;
  std::string err;
  if (!WriteGalleryAssets(outdir_, &err)) {
    std::fprintf(stderr, "veltrax: %s\n", ShownPath(err).c_str());
    return kExitFailed;
  }
  const std::vector<Pack> packs = CollectPacks(paths, collect_);
  // Fewer packs than paths means that some path gave none: the rest is still made, but the exit
  // code will report failure.
  bool ok = packs.size() == paths.size();
  if (packs.empty()) return kExitFailed;
  if (!Plan(packs)) return kExitFailed;

  size_t total = 0;
  for (const PackPlan& plan : plans_) total += plan.pieces.size();
  size_t failed = 0, done = 0;
  const size_t kept = total - jobs_.size() - unreadable_;
  ProgressBar bar(jobs_.size(), !opts_.quiet);
  WorkerPoolOptions pool;
  // Zero means that --jobs was not given, as the parser refuses 0 as a value.
  pool.workers = opts_.jobs != 0 ? opts_.jobs : UsableProcessors();
  RunInWorkers(
      jobs_.size(), pool, [this](size_t i) { return MakePiece(jobs_[i]); },
      [&](size_t i, bool made) {
        // Runs in this process, unlike MakePiece, so the flag set here is the one WriteIndexes
        // sees.
        plans_[jobs_[i].pack].pieces[jobs_[i].piece].made = made;
        if (!made) ++failed;
        bar.Update(++done);
      });
  bar.Finish();
  // WriteIndexes comes first in the chain so that it runs even after failures; behind a false ok
  // it would be skipped, and the pieces that were made would go unrecorded.
  ok = WriteIndexes() && ok && failed == 0 && unreadable_ == 0;
  if (!opts_.quiet) {
    // The three counts add up to the total: of 10 pieces with 3 jobs and 1 unreadable, 6 are kept;
    // if one job fails, 2 are made and 2 failed.
    std::fprintf(stderr, "veltrax: gallery '%s': %zu %s in %zu %s: %zu made, %zu kept, %zu failed\n",
                 ShownPath(outdir_).c_str(), total, total == 1 ? "piece" : "pieces", plans_.size(),
                 plans_.size() == 1 ? "pack" : "packs", jobs_.size() - failed, kept, failed + unreadable_);
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

int RunGallery(const Options& opts, const CommandLine& line) { return Gallery(opts, line).Make(); }
