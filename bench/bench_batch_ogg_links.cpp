// What finding the streams of an Ogg file costs (a walk over all its pages,
// each checksum taken), against the processor time of the restoration it is
// part of: the whole unattended batch with the default operations (Minimize
// Big Clicks, Minimize Small Pops) on a ten-minute stereo 16-bit 44.1 kHz
// recording, and the walk over that recording encoded as Ogg Vorbis by
// GStreamer's encoder, twice over end to end (a chained file of two streams).
//
// Counters: restoration_cpu_s (processor time of the whole run, all its
// threads), walk_cpu_s (one walk over the chained file, per ten minutes of
// its audio) and walk_share_pct, the walk's time as a percentage of the
// restoration's.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BatchBench.h"
#include "bench/ScratchHome.h"
#include "codec/OggLinks.h"
#include "codec/graph/FilterGraph.h"

using namespace velmarod;

namespace {

constexpr int64_t kSeconds = 600;
// The walk alone is short: it is repeated, and the time of one taken.
constexpr int kRepeats = 10;

const bench::ScratchHome gHome("ogg-links");

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The WAV file encoded as Ogg Vorbis; false when GStreamer could not.
bool EncodeVorbis(const std::filesystem::path& wav, const std::filesystem::path& ogg) {
  if (!EnsureGraphRuntime()) return false;
  const std::string desc = "filesrc location=\"" + wav.string() +
                           "\" ! wavparse ! audioconvert ! vorbisenc ! oggmux ! filesink location=\"" + ogg.string() +
                           "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
  if (error != nullptr) {
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m != nullptr) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

void BM_OggLinksAgainstTheDefaultRestoration(benchmark::State& state) {
  bench::BatchBench batch(gHome, kSeconds, {&GlobalSettings::minimizeBigClicks, &GlobalSettings::minimizePops});
  const std::filesystem::path& work = batch.work;
  const std::filesystem::path single = work / "record.ogg";
  const std::filesystem::path chained = work / "chained.ogg";
  if (!std::filesystem::exists(chained)) {
    if (!EncodeVorbis(work / "record.wav", single)) {
      state.SkipWithError("GStreamer could not encode the recording as Ogg Vorbis");
      return;
    }
    std::ifstream in(single, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(chained, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  bool failed = false;
  double restoration = 0, walk = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    if (!batch.Run()) failed = true;
    restoration += ProcessCpuSeconds() - start;
    const double walkStart = ProcessCpuSeconds();
    for (int r = 0; r < kRepeats; ++r) {
      const std::vector<OggLink> links = FindOggLinks(chained.string());
      if (links.size() != 2) failed = true;
      benchmark::DoNotOptimize(links);
    }
    // Per ten minutes of audio: the chained file holds twenty.
    walk += (ProcessCpuSeconds() - walkStart) / kRepeats / 2;
  }
  if (failed) state.SkipWithError("the batch run or the walk did not succeed");
  const double runs = static_cast<double>(state.iterations());
  state.counters["restoration_cpu_s"] = restoration / runs;
  state.counters["walk_cpu_s"] = walk / runs;
  state.counters["walk_share_pct"] = 100.0 * walk / restoration;
}
BENCHMARK(BM_OggLinksAgainstTheDefaultRestoration)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
