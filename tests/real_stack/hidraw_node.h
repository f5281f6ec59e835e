// The emulated /dev/hidrawN node of one 0416:b500 device, behaving as the
// kernel's hidraw driver does for a device with one unnumbered 64-byte input
// and output report:
//   - write(): report id 0 in byte 0 is not passed on: the device gets the 64
//     bytes after it, and the call returns the whole count (65); any other id
//     byte goes to the device with the rest. One write is one report.
//   - read(): one input report per call, its 64 bytes (no id byte), cut to
//     the buffer; it blocks until a report is there.
//   - poll(): readable while an input report waits (see below).
//   - ioctl(): HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCGRAWINFO, HIDIOCGRAWNAME,
//     HIDIOCGRAWPHYS and HIDIOCGRAWUNIQ as the driver answers them; anything
//     else fails with ENOTTY.
//   - after Unplug(): a handle still open gets EIO from read() (once its
//     waiting reports are read), ENODEV from write() and ioctl(), as the
//     driver gives; the node's name is gone, so a new open fails with ENOENT.
// Behind the node answers a simulated device (sim/, on its socket in this
// process): each open handle that writes gets a connection of its own, and
// the device's replies come back as input reports of that handle.
//
// How: umockdev hands every read, write and ioctl on the node to this
// object (handle-read, handle-write, handle-ioctl of a UMockdevIoctlBase),
// which runs on the test bed's GLib thread. poll() is not handed over, so
// the node's file is a FIFO holding one byte per input report waiting (of
// any handle) and one more after an unplug: poll() and a read after it then
// behave as on the kernel's node for the one handle that reads at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

// What the driver tells about the device (HIDIOCGRAW*).
struct HidrawIdentity {
    std::string name; // HIDIOCGRAWNAME: "<manufacturer> <product>"
    std::string phys; // HIDIOCGRAWPHYS
    std::string uniq; // HIDIOCGRAWUNIQ: the serial number
};

class HidrawNode {
public:
    // `fifoPath`: the node's file in the test bed (made here); `simSocket`:
    // the simulated device behind it. Test bed thread only, like every member
    // but TakeDeviceReportSizes.
    HidrawNode(const std::string& fifoPath, const std::string& simSocket,
               const HidrawIdentity& identity);
    ~HidrawNode();
    HidrawNode(const HidrawNode&) = delete;
    HidrawNode& operator=(const HidrawNode&) = delete;

    // The handler to attach to the node (owned by this object).
    UMockdevIoctlBase* Handler() const { return handler_; }

    // The device is gone: see above. The node's file is removed.
    void Unplug();

    // Called (on the test bed thread, after the write has returned) once
    // this many reports have reached the device; null clears it.
    void SetAfterReports(uint32_t reports, std::function<void()> action);

    // Sizes of the output reports as the device received them, in order
    // (any thread).
    std::vector<uint32_t> TakeDeviceReportSizes();

    // The report descriptor: one vendor-defined (0xFF00) collection with a
    // 64-byte input and a 64-byte output report, no report ids.
    static const std::vector<uint8_t>& ReportDescriptor();

private:
    struct Client;

    static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void OnClientGone(UMockdevIoctlClient* client, void*, void* self);
    static int OnDeviceReport(int fd, unsigned condition, void* client);

    Client* ClientOf(UMockdevIoctlClient* client);
    void Ioctl(UMockdevIoctlClient* client);
    void Read(UMockdevIoctlClient* client);
    void Write(UMockdevIoctlClient* client);
    void DeviceReport(Client* c);
    void CompleteRead(Client* c, UMockdevIoctlClient* client);
    void Disconnect(Client* c);
    void Ring();
    void Unring();

    std::string fifoPath_;
    std::string simSocket_;
    HidrawIdentity identity_;
    UMockdevIoctlBase* handler_ = nullptr;
    int bell_ = -1; // the FIFO, read and write
    bool unplugged_ = false;
    std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients_;
    uint32_t deviceReports_ = 0;
    uint32_t afterReports_ = 0;
    std::function<void()> afterAction_;

    std::mutex lock_; // guards what the test thread takes
    std::vector<uint32_t> reportSizes_;
};
