/*
 * Answers the reads, writes and ioctls that umockdev hands over for an emulated hidraw node,
 * relaying reports between its open handles and a simulated device on a Unix socket. A write sends
 * one datagram; what comes back is queued once per handle, and a read takes from its handle's
 * queue or stays open until DeviceReport, OnReadTimer or Unplug answers it. A FIFO at the node's
 * path mirrors the queues for poll(), so UpdateBell has to follow a change to a queue. News of
 * handles coming and going is posted from another thread to the constructor's main context.
 */
#include "tests/real_stack/hidraw_node.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace {

constexpr uint32_t kReportBytes = 64;
constexpr uint16_t kVendor = 0x0416;
constexpr uint16_t kProduct = 0xB500;
constexpr size_t kHidMaxBufferSize = 16384; // the kernel's HID_MAX_BUFFER_SIZE
constexpr guint kSpuriousReadMs = 50;

void Fail(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, -1, error);
}

// The client's buffer of `size` bytes that an ioctl argument points to,
// written back when the call completes; null when it cannot be had.
UMockdevIoctlData* Argument(UMockdevIoctlClient* client, size_t size) {
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return data;
}

// A string the driver copies out whole or cut to the caller's size, with
// its terminating NUL; the result is the number of bytes copied.
void CopyOut(UMockdevIoctlClient* client, unsigned long request, const std::string& text) {
    // The request code itself carries the caller's buffer size. A 15-character name is 16 bytes
    // with its NUL: a 64-byte buffer gets all 16, a 5-byte one gets five characters and no NUL.
    size_t length = std::min<size_t>(text.size() + 1, _IOC_SIZE(request));
    if (length == 0) {
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    UMockdevIoctlData* data = Argument(client, length);
    if (data == nullptr) {
        Fail(client, EFAULT);
        return;
    }
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(const_cast<char*>(text.c_str())),
                               static_cast<gint>(length));
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, static_cast<long>(length), 0);
}

} // namespace

struct HidrawNode::Client {
    HidrawNode* node = nullptr;
    UMockdevIoctlClient* client = nullptr; // a reference is held
    gulong goneHandler = 0;
    std::deque<std::vector<uint8_t>> reports; // input reports not read yet
    bool active = false;                      // it has read or written: a handle that polls
    bool ringing = false; // it holds a byte of the FIFO (active, reports waiting)
    // A read call is open and owes an answer; whoever clears this completes the call.
    bool readWaiting = false;
    GSource* readTimer = nullptr; // bounds a read that a poll woke for another handle
};

const std::vector<uint8_t>& HidrawNode::ReportDescriptor() {
    static const std::vector<uint8_t> descriptor = {
        0x06, 0x00, 0xFF, // usage page: vendor defined 0xFF00
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection: application
        0x15, 0x00,       //   logical minimum 0
        0x26, 0xFF, 0x00, //   logical maximum 255
        0x75, 0x08,       //   report size: 8 bits
        0x95, 0x40,       //   report count: 64
        0x09, 0x01,       //   usage 1
        0x81, 0x02,       //   input: data, variable, absolute
        0x95, 0x40,       //   report count: 64
        0x09, 0x01,       //   usage 1
        0x91, 0x02,       //   output: data, variable, absolute
        0xC0,             // end collection
    };
    return descriptor;
}

HidrawNode::HidrawNode(const std::string& fifoPath, const std::string& simSocket,
                       const HidrawIdentity& identity)
    : fifoPath_(fifoPath), simSocket_(simSocket), identity_(identity) {
    // umockdev made the node as a link to a terminal; a FIFO takes its place.
    unlink(fifoPath_.c_str());
    if (mkfifo(fifoPath_.c_str(), 0660) == 0) {
        // Opening read-write does not wait for a peer and keeps a writer on the FIFO, so a poll
        // sees no hangup. Non-blocking, so that a full or empty FIFO gives an error and not a
        // stalled thread.
        bell_ = open(fifoPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(handler_, "handle-read", G_CALLBACK(OnRead), this);
    g_signal_connect(handler_, "handle-write", G_CALLBACK(OnWrite), this);
    context_ = g_main_context_ref_thread_default();
    alive_ = std::make_shared<int>(0);
    g_signal_connect_data(handler_, "client-connected", G_CALLBACK(OnClientConnectedSignal),
                          NewRoute(), DeleteRoute, GConnectFlags(0));
}

HidrawNode::~HidrawNode() {
    // A timer holds a bare pointer to its Client, so it has to go before clients_ is cleared; the
    // signal handler is taken off while the reference still keeps the client alive.
    for (auto& entry : clients_) {
        Client* c = entry.second.get();
        StopTimer(c);
        g_signal_handler_disconnect(c->client, c->goneHandler);
        g_object_unref(c->client);
    }
    clients_.clear();
    CloseDevice();
    // This finds the three request handlers, connected with the node as data. The connection
    // handler's data is a Route, so the next call finds it by its function.
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_signal_handlers_disconnect_matched(handler_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<void*>(OnClientConnectedSignal), nullptr);
    g_object_unref(handler_);
    // Notices still queued on the context now fail to lock their weak pointer and leave the node
    // alone. They run on this same thread, so none is halfway through.
    alive_.reset();
    g_main_context_unref(context_);
    if (bell_ >= 0) {
        close(bell_);
    }
}

void HidrawNode::SetAfterReports(uint32_t reports, std::function<void()> action) {
    // The count is turned into an absolute target: with 5 reports sent so far, a request for 2
    // gives 7, which Write compares with its running total.
    afterReports_ = action ? deviceReports_ + reports : 0;
    afterAction_ = std::move(action);
}

std::vector<uint32_t> HidrawNode::TakeDeviceReportSizes() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> sizes;
    sizes.swap(reportSizes_);
    return sizes;
}

// Adds one byte, whose value means nothing, to make poll() report the FIFO readable. rings_ moves
// only when the write succeeded, so it keeps to the real number of bytes.
void HidrawNode::Ring() {
    char byte = 'r';
    if (bell_ >= 0 && write(bell_, &byte, 1) == 1) {
        ++rings_;
    } else {
        g_warning("hidraw node: the FIFO is full");
    }
}

void HidrawNode::Unring() {
    char byte = 0;
    if (bell_ >= 0 && read(bell_, &byte, 1) == 1) {
        --rings_;
    } else {
        g_warning("hidraw node: no byte for a report in the FIFO");
    }
}

// Brings a handle's share of the FIFO in line with its queue, one byte at most however many
// reports wait. Going from 0 to 1 report rings, 1 to 2 and back does nothing, 1 to 0 takes the
// byte out. Calling it with nothing changed has no effect.
void HidrawNode::UpdateBell(Client* c) {
    const bool ring = c->active && !c->reports.empty();
    if (ring != c->ringing) {
        c->ringing = ring;
        if (ring) {
            Ring();
        } else {
            Unring();
        }
    }
}

// Finds the state of a handle and creates it if the posted news has not run yet; when the news
// does arrive, ClientConnected sees the entry and does nothing. The pointer holds while the entry
// exists, as the map owns the Client through a unique_ptr.
HidrawNode::Client* HidrawNode::ClientOf(UMockdevIoctlClient* client) {
    auto found = clients_.find(client);
    if (found != clients_.end()) {
        return found->second.get();
    }
    // A handle whose connection came before its news did.
    ClientConnected(client);
    return clients_[client].get();
}

// What a signal handler on umockdev's thread holds: never the node itself
// (it may be gone by then), only where to post and how to tell it is alive.
// Owned by the signal's closure, so it outlives any running emission.
struct HidrawNode::Route {
    HidrawNode* node;
    GMainContext* context;
    std::weak_ptr<int> alive;
};

namespace {

struct Notice {
    HidrawNode* node;
    std::weak_ptr<int> alive;
    UMockdevIoctlClient* client;
    bool connected;
};

} // namespace

HidrawNode::Route* HidrawNode::NewRoute() {
    return new Route{this, g_main_context_ref(context_), alive_};
}

void HidrawNode::DeleteRoute(void* data, GClosure*) {
    auto* route = static_cast<HidrawNode::Route*>(data);
    g_main_context_unref(route->context);
    delete route;
}

void HidrawNode::Post(const Route* route, UMockdevIoctlClient* client, bool connected) {
    auto* notice = new Notice{route->node, route->alive,
                              UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)), connected};
    g_main_context_invoke_full(
        route->context, G_PRIORITY_DEFAULT,
        [](void* data) -> gboolean {
            auto* n = static_cast<Notice*>(data);
            // The bed's thread: the node is destroyed here too, so alive
            // stays alive while this runs.
            if (std::shared_ptr<int> alive = n->alive.lock()) {
                if (n->connected) {
                    // The handle may have closed since the signal. Adding it now would leave an
                    // entry that no departure signal comes to remove.
                    if (umockdev_ioctl_client_get_connected(n->client)) {
                        n->node->ClientConnected(n->client);
                    }
                } else {
                    n->node->ClientGone(n->client);
                }
            }
            return G_SOURCE_REMOVE;
        },
        notice,
        [](void* data) {
            auto* n = static_cast<Notice*>(data);
            g_object_unref(n->client);
            delete n;
        });
}

void HidrawNode::OnClientConnectedSignal(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                         void* route) {
    Post(static_cast<Route*>(route), client, true);
}

void HidrawNode::OnClientGoneSignal(UMockdevIoctlClient* client, void*, void* route) {
    if (!umockdev_ioctl_client_get_connected(client)) {
        Post(static_cast<Route*>(route), client, false);
    }
}

void HidrawNode::ClientConnected(UMockdevIoctlClient* client) {
    if (clients_.count(client) != 0) {
        return;
    }
    auto c = std::make_unique<Client>();
    c->node = this;
    c->client = UMOCKDEV_IOCTL_CLIENT(g_object_ref(client));
    c->goneHandler =
        g_signal_connect_data(client, "notify::connected", G_CALLBACK(OnClientGoneSignal),
                              NewRoute(), DeleteRoute, GConnectFlags(0));
    clients_[client] = std::move(c);
}

void HidrawNode::ClientGone(UMockdevIoctlClient* client) {
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        return;
    }
    Client* c = found->second.get();
    // Emptying the queue first makes UpdateBell take this handle's byte out of the FIFO. Left
    // there, it would keep waking the polls of the other handles.
    c->reports.clear();
    UpdateBell(c);
    StopTimer(c);
    g_signal_handler_disconnect(client, c->goneHandler);
    std::unique_ptr<Client> gone = std::move(found->second);
    clients_.erase(found);
    g_object_unref(client);
}

void HidrawNode::StopTimer(Client* c) {
    if (c->readTimer != nullptr) {
        g_source_destroy(c->readTimer);
        g_source_unref(c->readTimer);
        c->readTimer = nullptr;
    }
}

void HidrawNode::CloseDevice() {
    // The watch goes before the descriptor is closed, so the main loop does not poll a closed or
    // reused number.
    if (watch_ != nullptr) {
        g_source_destroy(watch_);
        g_source_unref(watch_);
        watch_ = nullptr;
    }
    if (device_ >= 0) {
        close(device_);
        device_ = -1;
    }
}

int HidrawNode::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<HidrawNode*>(self)->Ioctl(client);
    // TRUE tells umockdev that the request is taken care of; it does not mean that it has been
    // answered, which matters in OnRead.
    return TRUE;
}

int HidrawNode::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<HidrawNode*>(self)->Read(client);
    return TRUE;
}

int HidrawNode::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<HidrawNode*>(self)->Write(client);
    return TRUE;
}

void HidrawNode::Ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (unplugged_) {
        Fail(client, ENODEV);
        return;
    }
    const std::vector<uint8_t>& descriptor = ReportDescriptor();
    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* data = Argument(client, sizeof(int));
        if (data == nullptr) {
            Fail(client, EFAULT);
            return;
        }
        int size = static_cast<int>(descriptor.size());
        umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&size), sizeof size);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* data = Argument(client, sizeof(hidraw_report_descriptor));
        if (data == nullptr) {
            Fail(client, EFAULT);
            return;
        }
        uint32_t wanted = 0;
        std::memcpy(&wanted, data->data, sizeof wanted);
        if (wanted > HID_MAX_DESCRIPTOR_SIZE - 1) {
            g_object_unref(data);
            Fail(client, EINVAL);
            return;
        }
        // The smaller of the two lengths: asked for 10, the first 10 bytes are copied; asked for
        // 4000, all 27. Asked for 0, the vector is empty and the buffer is left alone, but the
        // call succeeds.
        std::vector<uint8_t> value(
            descriptor.begin(), descriptor.begin() + std::min<size_t>(wanted, descriptor.size()));
        if (!value.empty()) {
            umockdev_ioctl_data_update(data, offsetof(hidraw_report_descriptor, value),
                                       value.data(), static_cast<gint>(value.size()));
        }
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == HIDIOCGRAWINFO) {
        UMockdevIoctlData* data = Argument(client, sizeof(hidraw_devinfo));
        if (data == nullptr) {
            Fail(client, EFAULT);
            return;
        }
        // The struct's fields are signed: 0xB500 is stored as -19200 with the same bits, and a
        // caller casts it back to 16 unsigned bits to compare.
        hidraw_devinfo info = {BUS_USB, static_cast<__s16>(kVendor), static_cast<__s16>(kProduct)};
        umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&info), sizeof info);
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (_IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ &&
               _IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0))) {
        CopyOut(client, request, identity_.name);
    } else if (_IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ &&
               _IOC_NR(request) == _IOC_NR(HIDIOCGRAWPHYS(0))) {
        CopyOut(client, request, identity_.phys);
    } else if (_IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ &&
               _IOC_NR(request) == 0x08) { // HIDIOCGRAWUNIQ
        CopyOut(client, request, identity_.uniq);
    } else {
        Fail(client, ENOTTY);
    }
}

void HidrawNode::Read(UMockdevIoctlClient* client) {
    Client* c = ClientOf(client);
    c->active = true;
    // A handle that had reports before it became active needs no UpdateBell of its own here:
    // CompleteRead calls it after the pop, and that rings if more remain.
    if (!c->reports.empty()) {
        CompleteRead(c, client);
    } else if (unplugged_) {
        Fail(client, EIO);
    } else {
        // A blocking read: answered when a report comes. When the poll before
        // it woke for another handle's reports, this handle's poll would not
        // have: after a slice it gets EAGAIN, which hidapi takes as "nothing
        // yet" and polls again.
        c->readWaiting = true;
        // This handle's queue is empty, so bytes in the FIFO belong to other handles and may have
        // woken it. With none there, no timer is set and the read waits without limit.
        if (rings_ > 0) {
            c->readTimer = g_timeout_source_new(kSpuriousReadMs);
            g_source_set_callback(c->readTimer, OnReadTimer, c, nullptr);
            g_source_attach(c->readTimer, g_main_context_get_thread_default());
        }
    }
}

int HidrawNode::OnReadTimer(void* user) {
    auto* c = static_cast<Client*>(user);
    g_source_unref(c->readTimer);
    c->readTimer = nullptr;
    if (c->readWaiting) {
        c->readWaiting = false;
        Fail(c->client, EAGAIN);
    }
    return G_SOURCE_REMOVE;
}

// Answers a read with the oldest report; the queue must not be empty. The FIFO is brought up to
// date before the call completes, because the caller may poll as soon as its read returns and
// would otherwise find a byte for a report already taken.
void HidrawNode::CompleteRead(Client* c, UMockdevIoctlClient* client) {
    StopTimer(c);
    std::vector<uint8_t> report = std::move(c->reports.front());
    c->reports.pop_front();
    UpdateBell(c);
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    // One read uses up one report: a 10-byte buffer gets its first 10 bytes and the other 54 are
    // lost; a 256-byte buffer gets 64.
    size_t length = std::min<size_t>(report.size(), static_cast<size_t>(buffer->data_len));
    if (length > 0) {
        umockdev_ioctl_data_update(buffer, 0, report.data(), static_cast<gint>(length));
    }
    umockdev_ioctl_client_complete(client, static_cast<long>(length), 0);
}

void HidrawNode::Write(UMockdevIoctlClient* client) {
    Client* writer = ClientOf(client);
    writer->active = true;
    // Reports queued before this handle's first read or write put no byte in the FIFO; now that it
    // is active they do, even if the write fails below.
    UpdateBell(writer);
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const size_t count = static_cast<size_t>(buffer->data_len);
    if (unplugged_) {
        Fail(client, ENODEV);
        return;
    }
    if (count < 2 || count > kHidMaxBufferSize) {
        Fail(client, EINVAL);
        return;
    }
    // Report id 0 (an unnumbered report) is the host's framing, not data.
    const uint8_t* bytes = buffer->data;
    size_t length = count;
    // A 65-byte write that starts with 0 leaves 64 bytes; one that starts with another id keeps
    // all 65, and the datagram below takes the first 64 of them.
    if (bytes[0] == 0) {
        ++bytes;
        --length;
    }
    // Connects at the first write, and again after OnDeviceReport has dropped a closed connection.
    // SOCK_SEQPACKET keeps message boundaries, so one recv gives one report. On failure device_
    // stays -1 and the next write tries once more.
    if (device_ < 0) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", simSocket_.c_str());
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            Fail(client, EIO); // the device does not take transfers
            return;
        }
        device_ = fd;
        watch_ = g_unix_fd_source_new(fd, G_IO_IN);
        g_source_set_callback(
            watch_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnDeviceReport)),
            this, nullptr);
        g_source_attach(watch_, g_main_context_get_thread_default());
    }
    // The simulated device's own framing: its datagram carries the id byte.
    uint8_t datagram[1 + kReportBytes] = {0};
    size_t take = std::min<size_t>(length, kReportBytes);
    std::memcpy(datagram + 1, bytes, take);
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by default
    // end the process.
    if (send(device_, datagram, 1 + take, MSG_NOSIGNAL) != static_cast<ssize_t>(1 + take)) {
        Fail(client, EIO);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Recorded before the call completes, so a test whose write() has returned finds the size
        // in the list. The length is the one before the cut to 64.
        reportSizes_.push_back(static_cast<uint32_t>(length));
    }
    umockdev_ioctl_client_complete(client, static_cast<long>(count), 0);
    ++deviceReports_;
    if (afterAction_ && deviceReports_ == afterReports_) {
        // After the write has returned to its caller.
        GSource* idle = g_idle_source_new();
        // The idle source owns the moved action and deletes it once removed. Clearing the member
        // at once leaves room for the action itself to call SetAfterReports.
        auto* action = new std::function<void()>(std::move(afterAction_));
        afterAction_ = nullptr;
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            action, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(idle, g_main_context_get_thread_default());
        g_source_unref(idle);
    }
}

int HidrawNode::OnDeviceReport(int fd, unsigned, void* self) {
    auto* node = static_cast<HidrawNode*>(self);
    uint8_t datagram[1 + kReportBytes + 1];
    ssize_t n = recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return G_SOURCE_CONTINUE;
    }
    if (n <= 0) {
        // The simulated device closed the connection: nothing more comes on
        // it; the next write opens another.
        g_source_unref(node->watch_);
        node->watch_ = nullptr;
        close(node->device_);
        node->device_ = -1;
        return G_SOURCE_REMOVE;
    }
    node->DeviceReport(
        std::vector<uint8_t>(datagram + 1, datagram + std::min<ssize_t>(n, 1 + kReportBytes)));
    return G_SOURCE_CONTINUE;
}

void HidrawNode::DeviceReport(const std::vector<uint8_t>& report) {
    // Every open handle gets its copy.
    for (auto& entry : clients_) {
        Client* c = entry.second.get();
        c->reports.push_back(report);
        UpdateBell(c);
        // Read waits only on an empty queue, so the report just added is the front one that
        // CompleteRead hands out.
        if (c->readWaiting) {
            c->readWaiting = false;
            CompleteRead(c, c->client);
        }
    }
}

void HidrawNode::Unplug() {
    if (unplugged_) {
        return;
    }
    unplugged_ = true;
    afterAction_ = nullptr;
    CloseDevice();
    for (auto& entry : clients_) {
        Client* c = entry.second.get();
        StopTimer(c);
        // A read left open gets its answer here, as no report will come to do it.
        if (c->readWaiting) {
            c->readWaiting = false;
            Fail(c->client, EIO);
        }
    }
    // No handle's ringing flag stands for this byte, so UpdateBell does not take it out again.
    Ring(); // wakes every poll for good: the next read fails
    unlink(fifoPath_.c_str());
}
