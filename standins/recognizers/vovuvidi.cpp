// Stand-in for the iFlytek helper library: session begin, result fetch and the grammar
// compiler with fixed-size text buffers, over the recogniser library beside it.
#include "script_file.h"


#define XF_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" const char* QISRSessionBegin(const char* grammarList, const char* params, int* errorCode);
extern "C" const char* QISRGetResult(const char* sessionId, int* resultStatus, int waitTime, int* errorCode);
extern "C" int QISRBuildGrammar(const char* grammar, unsigned int length, const char* buildPath, char* grammarId,
                                unsigned int grammarIdBytes);

namespace {
constexpr unsigned int kSessionIdBytes = 50;
constexpr unsigned int kResultBytes = 100;
constexpr unsigned int kGrammarIdBytes = 32;
} // namespace

// The id is copied out at once, while the pointer from QISRSessionBegin is still valid; a failed
// begin leaves an empty id. copyOut writes up to kSessionIdBytes bytes into sessionId.
XF_EXPORT int XFSessionBegin(const char* grammarList, const char* params, int* errorCode, char* sessionId)
{
    int error = 0;
    const char* id = QISRSessionBegin(grammarList, params, &error);
    if (errorCode)
        *errorCode = error;
    standin::copyOut(id ? id : "", sessionId, kSessionIdBytes);
    return error;
}

XF_EXPORT int XFGetResult(const char* sessionId, int* resultStatus, int waitTime, int* errorCode, char* result)
{
    int error = 0;
    const char* text = QISRGetResult(sessionId, resultStatus, waitTime, &error);
    if (errorCode)
        *errorCode = error;
    // Text longer than 99 bytes is cut on a character boundary; no result gives an empty string.
    standin::copyOut(text ? text : "", result, kResultBytes);
    return error;
}

XF_EXPORT int BuildGrammer(const char* grammar, int grammarLength, const char* buildPath, int pathLength,
                           char* grammarId, int reserved)
{
    // A length of 0 or less becomes 0, so the grammar text is empty and the build fails with the
    // invalid-parameter code; grammarId receives at most kGrammarIdBytes bytes.
    return QISRBuildGrammar(grammar, grammarLength > 0 ? static_cast<unsigned int>(grammarLength) : 0, buildPath,
                            grammarId, kGrammarIdBytes);
}
