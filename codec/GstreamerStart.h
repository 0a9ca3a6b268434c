#pragma once
// GStreamer's start in this process, once, for every use of it here (the
// decoding graph, tag lists, playback). Where the run has a decoder process,
// a decoder makes or brings up to date the system's list of plugins first
// (bounded, the user's Stop heard, the progress window saying so; see
// codec/DecoderProcess.h), and this process reads that list as it is: the
// run never makes it itself, which may take minutes without a bound.
namespace velmarod {

// True once GStreamer has started here. False when it could not start, or
// when the user stopped while the decoders were prepared (it is tried again
// at the next need then).
bool StartGstreamerHere();

}  // namespace velmarod
