#pragma once
#include "host/apply_settings.h"
#include "recognition/pipeline_parameters.h"

// The recognition keys, from "userWordsFile" to "fastHangoffBaseOnDAR": read into working
// values and logged. ApplySettings calls it at their place in its key order.
void applyRecognitionSettings(const Settings& settings, WorkingValues& values, bool print);

// The recognition test window's recogniser settings: the recognition keys of config.ini in the
// program folder (credentials, the Aliyun options, the engine and the local-recognition switch).
PipelineParameters recognitionParametersFromConfig();
