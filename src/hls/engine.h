#pragma once
// Registers the HLS engine behind the dispatcher and the probe.
namespace kvd::hls {

void register_engine();

}  // namespace kvd::hls
