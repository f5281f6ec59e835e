// The simulated device's socket: published at the device's path through the
// core's packet socket (core/packet_socket.h), which makes the path appear
// only once a host can connect and never replaces a live device.
#include "sim/sim_internal.h"

namespace {

int32_t SimResult(int32_t packetResult) {
    switch (packetResult) {
    case PACKET_SOCKET_OK:
        return SIM_OK;
    case PACKET_SOCKET_IN_USE:
        return SIM_ERROR_IN_USE;
    case PACKET_SOCKET_BAD_PATH:
        return SIM_ERROR_PATH;
    default:
        return SIM_ERROR_SOCKET;
    }
}

} // namespace

int32_t SimSocketPublish(SimDevice* device) {
    std::lock_guard<std::mutex> guard(device->lock);
    CoreDescriptor listener = CORE_NO_DESCRIPTOR;
    int32_t result = SimResult(
        PacketSocket_listen(device->socketPath, SIM_MAX_CONNECTIONS, &listener, &device->socketId));
    if (result == SIM_OK) {
        device->listenFd = listener;
    }
    return result;
}

void SimSocketUnpublish(SimDevice* device) {
    std::lock_guard<std::mutex> guard(device->lock);
    if (device->listenFd == CORE_NO_DESCRIPTOR) {
        return;
    }
    // Remove the name only while it is still ours.
    PacketSocket_unpublish(device->socketPath, &device->socketId);
}
