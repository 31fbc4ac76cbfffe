#pragma once

// What configuration needs from the line device: parameters, controls and a few queries.
// The voice-box driver implements it; while no box is open every call fails silently.
class DevicePort {
public:
    virtual ~DevicePort() = default;
    virtual void setParam(int param, int value) = 0;
    virtual int getParam(int param) = 0;
    virtual void setCtrl(int control, int value) = 0;
    virtual int getCtrl(int control) = 0;
    virtual bool HasPolarityDetection() = 0;
    // Connects or cuts the handset microphone to the line; prints its own line.
    virtual void ConnectMicToLine(bool on) = 0;
};

// Stands in while no device is open: sets nothing, reads 0.
class NullDevicePort : public DevicePort {
public:
    void setParam(int, int) override {}
    int getParam(int) override { return 0; }
    void setCtrl(int, int) override {}
    int getCtrl(int) override { return 0; }
    bool HasPolarityDetection() override { return false; }
    void ConnectMicToLine(bool) override {}
};
