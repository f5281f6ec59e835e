// The emulated /dev/hidrawN node of one 0416:b500 device, behaving as the
// kernel's hidraw driver does for a device with one unnumbered 64-byte input
// and output report:
//   - write(): report id 0 in byte 0 is not passed on: the device gets the 64
//     bytes after it, and the call returns the whole count (65); any other id
//     byte goes to the device with the rest. One write is one report.
//   - read(): one input report per call, its 64 bytes (no id byte), cut to
//     the buffer; it blocks until a report is there. Every open handle gets
//     its own copy of every input report, as from the driver. Unlike the
//     driver's, a handle's queue has no bound (the driver keeps 64 reports
//     and drops later ones): the simulated device sends a whole answer at
//     once, where the real one is paced by the host's polling of its
//     endpoint.
//   - poll(): readable while an input report waits (see below).
//   - ioctl(): HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCGRAWINFO, HIDIOCGRAWNAME,
//     HIDIOCGRAWPHYS and HIDIOCGRAWUNIQ as the driver answers them; anything
//     else fails with ENOTTY.
//   - after Unplug(): a handle still open gets EIO from read() (once its
//     waiting reports are read), ENODEV from write() and ioctl(), as the
//     driver gives; the node's name is gone, so a new open fails with ENOENT.
// Behind the node answers a simulated device (sim/, on its socket in this
// process) over one connection: like the real device it has one command
// state, whichever handle writes; what it sends comes back as input reports.
//
// How: umockdev hands every read, write and ioctl on the node to this
// object (handle-read, handle-write, handle-ioctl of a UMockdevIoctlBase),
// which runs on the test bed's GLib thread. poll() is not handed over, so
// the node's file is a FIFO holding one byte for every handle that has read
// or written and has reports waiting, and one more after an unplug: poll()
// and a read after it then behave as on the kernel's node for the one handle
// that reads at a time (a handle that only holds the device's lock never
// wakes anyone). A
// read that such a poll woke for reports of other handles only gets EAGAIN
// after 50 ms without a report of its own (hidapi takes that as "nothing
// yet"), where the kernel's poll would not have woken it.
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
    struct Route;
    // umockdev tells a client's arrival and departure on a thread of its
    // own: these only pass the news on to the test bed's thread.
    static void OnClientConnectedSignal(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                        void* route);
    static void OnClientGoneSignal(UMockdevIoctlClient* client, void*, void* route);
    static void Post(const Route* route, UMockdevIoctlClient* client, bool connected);
    static void DeleteRoute(void* route, struct _GClosure*);
    Route* NewRoute();
    void ClientConnected(UMockdevIoctlClient* client);
    void ClientGone(UMockdevIoctlClient* client);
    static int OnDeviceReport(int fd, unsigned condition, void* self);
    static int OnReadTimer(void* client);

    Client* ClientOf(UMockdevIoctlClient* client);
    void Ioctl(UMockdevIoctlClient* client);
    void Read(UMockdevIoctlClient* client);
    void Write(UMockdevIoctlClient* client);
    void DeviceReport(const std::vector<uint8_t>& report);
    void CompleteRead(Client* c, UMockdevIoctlClient* client);
    void StopTimer(Client* c);
    void UpdateBell(Client* c);
    void CloseDevice();
    void Ring();
    void Unring();

    std::string fifoPath_;
    std::string simSocket_;
    HidrawIdentity identity_;
    UMockdevIoctlBase* handler_ = nullptr;
    int bell_ = -1;      // the FIFO, read and write
    uint32_t rings_ = 0; // bytes in it
    int device_ = -1;    // connection to the simulated device, made at the first write
    struct _GSource* watch_ = nullptr;
    bool unplugged_ = false;
    std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients_;
    uint32_t deviceReports_ = 0;
    uint32_t afterReports_ = 0;
    std::function<void()> afterAction_;

    struct _GMainContext* context_ = nullptr; // the test bed's
    std::shared_ptr<int> alive_;              // news posted to the bed looks here first

    std::mutex lock_; // guards what the test thread takes
    std::vector<uint32_t> reportSizes_;
};
