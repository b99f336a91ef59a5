#pragma once
// Registers the DASH engine behind the dispatcher and the probe.
namespace kvd::dash {

void register_engine();

}  // namespace kvd::dash
