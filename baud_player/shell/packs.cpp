// What --list and --show share: the paths and the rate, the options that
// make no sense for many pieces refused, the packs collected once.
#include "shell/packs.h"

#include <cstdio>

#include "driver.h"
#include "shell/collection.h"
#include "shell/pack_list.h"
#include "shell/pack_words.h"
#include "shell/show.h"

int RunPacks(const Options& opts, const CommandLine& line) {
  PackWords words;
  std::string err;
  if (!PackWordsOf(line, &words, &err)) UsageError(err);
  if (opts.screenshot || opts.cast || opts.html) {
    UsageError("--list and --show take no --screenshot, --cast or --html: those save one file's run");
  }
  const bool show = opts.packs.run == PackRun::kShow;
  if (!show && (opts.packs.shuffle || opts.packs.loop || opts.packs.random)) {
    UsageError("--shuffle, --loop and --random are for --show");
  }
  CollectOptions collect;
  collect.recursive = opts.packs.recursive;
  const std::vector<Pack> packs = CollectPacks(words.paths, collect);
  if (!show) {
    std::fputs(PackTable(packs, words.rate).c_str(), stdout);
    std::fprintf(stderr, "veltrax: %s\n", PackTotals(packs, words.rate).c_str());
    return packs.size() == words.paths.size() ? kExitOk : kExitFailed;
  }
  return Show(PlayablePieces(packs), opts, words, collect);
}
