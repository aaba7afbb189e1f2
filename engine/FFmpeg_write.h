// The packet chain of one output stream: each packet goes through the
// stream's filters in order, a filter may turn one packet into none or
// several, and what leaves the last filter goes to the writer.
//
// The chain's rules (order, draining, what a failing filter does to the
// packet) live here apart from FFmpeg's bitstream filter contexts, so that
// they can be driven by stand-in filters as well.
#pragma once

#include "FFLoad.h"

#include <cstddef>
#include <functional>
#include <span>

// One filter of a chain.
class IPacketFilter {
 public:
  virtual ~IPacketFilter() = default;
  virtual const char* Name() const = 0;
  // Takes the packet's reference on success; null ends the stream.
  virtual int Send(AVPacket* pkt) = 0;
  // 0 with a packet, AVERROR(EAGAIN) when it wants more input,
  // AVERROR_EOF once drained, another negative code on failure.
  virtual int Receive(AVPacket* pkt) = 0;
};

// An FFmpeg bitstream filter context as a chain filter. Packets leave it in
// the time base they came in with.
class TBSFPacketFilter final : public IPacketFilter {
 public:
  explicit TBSFPacketFilter(AVBSFContext* bsf) : FBsf(bsf) {}
  const char* Name() const override { return FBsf->filter->name; }
  int Send(AVPacket* pkt) override { return FF.av_bsf_send_packet(FBsf, pkt); }
  int Receive(AVPacket* pkt) override;

 private:
  AVBSFContext* FBsf;
};

// A packet without data or side data: what av_bsf_send_packet takes for the
// end of the stream.
bool IsEmptyPacket(const AVPacket* pkt);

// A filter failed with `code` on a packet of stream `streamIndex`.
using TPacketFilterError = std::function<void(const IPacketFilter& filter, int code, int streamIndex)>;
// Takes the reference of a packet that left the chain.
using TPacketSink = std::function<void(AVPacket* pkt)>;

// Sends `pkt` through filters[first..] and every packet that comes out of the
// last one to `sink`. A filter that fails reports it through `onError` (which
// may raise); the packet it was given then goes on to the next filter as it
// was. An empty packet would end a filter's stream, so it passes the chain
// untouched. `pkt` is blank afterwards.
void FilterPacket(std::span<IPacketFilter* const> filters, std::size_t first, AVPacket* pkt,
                  const TPacketFilterError& onError, const TPacketSink& sink, int streamIndex);

// Ends the stream of every filter in order, sending what each still holds
// through the filters after it.
void DrainPacketFilters(std::span<IPacketFilter* const> filters, const TPacketFilterError& onError,
                        const TPacketSink& sink, int streamIndex);
