#pragma once
// Umbrella header of the audio library.

#include "audio/chunk_processor.h"
#include "audio/noise_gate.h"
#include "audio/over_sampler.h"
#include "audio/sample_format.h"
#include "audio/wav_header.h"
