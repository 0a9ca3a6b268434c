#pragma once
// Plays one sound file again and again through GStreamer until it is
// stopped: a playbin whose bus is read by a thread of the player's own (so no
// main loop has to run), which seeks back to the start at every end of
// stream. A machine without a sound output is a failure to start, reported
// and logged, never a wait.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "codec/graph/GstRef.h"

typedef struct _GstElement GstElement;

namespace velmarod {

class LoopingPlayer {
 public:
  // output: the factory name of the audio output element. "autoaudiosink"
  // is the machine's sound output; tests give "fakesink". startTimeoutMs:
  // how long Start may take at most.
  explicit LoopingPlayer(std::string output = "autoaudiosink", int startTimeoutMs = kStartTimeoutMs);
  ~LoopingPlayer();
  LoopingPlayer(const LoopingPlayer&) = delete;
  LoopingPlayer& operator=(const LoopingPlayer&) = delete;

  // Stops what plays and starts looping path. Waits until the output has
  // taken the file's first samples, at most the start time-out measured from
  // the call, however long GStreamer itself blocks (a device that hangs, a
  // file that never gives data, a busy machine): the opening runs on a
  // thread of its own, which cleans up after itself when it is given up.
  // False, with the reason in error (and in the session log), when it cannot
  // be heard: no sound output, an unreadable file, no answer in time.
  bool Start(const std::string& path, std::string& error);
  // Stops the sound at once; nothing happens when none plays.
  void Stop();

  // Started and neither stopped nor failed since.
  bool IsPlaying() const { return playing_.load(); }
  // How often the sound went back to its start.
  int Restarts() const { return restarts_.load(); }
  // The file last started (kept after Stop).
  std::string Path() const;
  // The failure that ended the playing, if any.
  std::string LastError() const;

  static constexpr int kStartTimeoutMs = 5000;

 private:
  struct Opening;
  void WatchBus();
  bool Fail(const std::string& path, const std::string& reason, std::string& error);

  std::string output_;
  int startTimeoutMs_;
  GstObjectRef<GstElement> pipeline_;
  std::thread watcher_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> playing_{false};
  std::atomic<int> restarts_{0};
  mutable std::mutex lock_;
  std::string path_;
  std::string lastError_;
};

}  // namespace velmarod
