// The platform options of veltrax: what a run is asked to do besides
// playing, read from the words before the DOS command tail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos_bios/file_view.h"
#include "outputs/screenshot.h"
#include "outputs/video_writer.h"

// What attribute bit 7 shows: blink, or a bright background (iCE colours).
// Automatic: what the file's SAUCE record says, else blink.
enum class Bit7 : uint8_t { kAuto, kBlink, kIce };

// --list and --show: the pieces of packs (files, folders, archives).
enum class PackRun : uint8_t { kNone, kList, kShow };
struct PackOptions {
  PackRun run = PackRun::kNone;
  bool recursive = false;
  bool shuffle = false;
  bool loop = false;
  bool random = false;
  uint16_t pause_seconds = 3;  // a title card, and a finished piece, stay this long
};

struct Options {
  bool virtual_pc = false;
  uint8_t rows = 25;
  bool mono = false;
  Bit7 bit7 = Bit7::kAuto;
  std::optional<std::string> screenshot;
  ShotFormat shot_format = ShotFormat::kBin;
  bool whole = false;
  std::optional<std::string> cast;  // record the playback as an asciicast
  std::optional<std::string> html;  // and a web page that plays the recording
  std::optional<std::string> gif;   // the playback as an animated GIF
  bool loop = false;                // the GIF plays again and again
  std::optional<std::string> video;  // the playback as a video (through ffmpeg)
  VideoFormat video_format = VideoFormat::kMp4;
  FileViewOptions files;
  std::optional<std::string> sauce;  // print this file's record instead of playing
  std::optional<std::string> gallery;  // make an offline gallery of the paths in this folder
  uint16_t jobs = 0;                   // the gallery's worker processes (0: one per processor)
  bool quiet = false;                  // no progress bar, no summary
  bool help = false;
  bool report = false;
  bool version = false;
  PackOptions packs;
  // The option words that each piece of a show is run with, as given.
  std::vector<std::string> piece_words;
};

// The words after the options: the file to play and the rest of the DOS
// command line, as typed.
struct CommandLine {
  int first = 0;  // index of the first word of the command tail
  int argc = 0;
  char** argv = nullptr;

  bool HasFile() const { return first < argc; }
  std::string File() const { return HasFile() ? argv[first] : ""; }
};

// Options first; a bad option ends the process with its message (exit 2).
CommandLine ParseOptions(int argc, char** argv, Options* opts);

void PrintUsage();

// Ends the process with one line naming what was wrong (exit 2).
[[noreturn]] void UsageError(const std::string& message);
