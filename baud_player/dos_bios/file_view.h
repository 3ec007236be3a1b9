// The files as the program sees them: one layer in front of either machine
// that changes only which bytes an opened file holds and by what name it is
// found. Every other DOS and BIOS call goes straight through
// (forwarding_machine.h).
//
//   trailer    a SAUCE trailer (sauce.h) at the end of the file is not part of
//              it: reads end where the trailer begins (unless all_bytes)
//   crlf       a lone LF is read as CR LF
//   aliases    a short name stands for a file whose own name the DOS command
//              line cannot carry
//   errors     the first failed read is kept, with its cause, for the run's end
//
// Reads keep their DOS meaning: the full count while the file lasts, fewer at
// its end. To know where the trailer begins before the end is reached, the
// view reads up to kSauceTrailerMax bytes ahead of what it has handed out;
// any file works, pipes included.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos_bios/forwarding_machine.h"
#include "dos_bios/sauce.h"

struct FileViewOptions {
  bool all_bytes = false;  // the trailer is read like any other bytes
  bool crlf = false;       // a LF not preceded by CR comes as CR LF
};

// A short name for `name` that the DOS command line can carry, as a long-name
// file system gives a DOS program: up to six letters and digits of the name,
// "~1", and the name's ending (from its last dot) as it is, so that the
// format follows it. An ending that holds a blank or is longer than 16
// characters is left off: it can name no format but ANSI anyway.
std::string ShortAliasOf(const std::string& name);

class FileView : public ForwardingMachine {
 public:
  FileView(Machine& inner, FileViewOptions options) : ForwardingMachine(inner), options_(options) {}

  // DosOpen(alias) opens `name`.
  void AddAlias(const std::string& alias, const std::string& name) { aliases_[alias] = name; }
  // The first read that failed, as "cannot read 'NAME': cause"; empty if none did.
  const std::string& ReadError() const { return read_error_; }
  // The trailer of the last file whose end was reached, if it had one.
  const std::optional<SauceRecord>& TrailerSeen() const { return trailer_seen_; }
  // Called when the program closes a file, before the machine closes it: the
  // program closes its display file right after the player ends, so this is
  // the moment its playback ended (a recording ends there). Each hook given
  // is called, in order.
  void OnClose(std::function<void()> hook) { on_close_.push_back(std::move(hook)); }

  // Machine: the files; every other call passes on unchanged.
  bool DosOpen(const char* name, uint16_t* handle) override;
  bool DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) override;
  void DosClose(uint16_t handle) override;

 private:
  struct Feed {
    std::string name;           // the file's own name, for the error line
    std::vector<uint8_t> raw;   // read from the file, not yet handed out from `head` on
    size_t head = 0;
    size_t end = 0;             // once `ended`: where handing out stops in `raw`
    bool ended = false;         // the file's last byte is in `raw`
    bool failed = false;        // a read of the file failed; nothing more is read
    bool after_cr = false;      // the last byte handed out was a CR
    bool lf_due = false;        // a lone LF's CR went out; the LF comes next
  };
  // Reads ahead until `want` bytes can be handed out, or the file ends or fails.
  void FillFor(Feed& feed, uint16_t handle, size_t want);
  size_t Ready(const Feed& feed) const;
  uint16_t HandOut(Feed& feed, uint8_t* buf, uint16_t count);

  FileViewOptions options_;
  std::map<std::string, std::string> aliases_;
  std::map<uint16_t, Feed> feeds_;
  std::string read_error_;
  std::optional<SauceRecord> trailer_seen_;
  std::vector<std::function<void()>> on_close_;  // in the order given
};
