// The SIP line's state file as it is read at each start, and every value read from it.
#include "fuzz_input_file.h"
#include "drivers/sip/sip_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzInputFile file;
    SipStateFile state(QString::fromStdString(file.write(data, size)));
    state.read();
    const int port = state.port();
    if (port < 0 || port > 65535)
        __builtin_trap();
    (void)state.value(QStringLiteral("Ip"));
    state.setValue(QStringLiteral("Port"), QString::number(port));
    return 0;
}
