// The simulated device's socket: packets stay whole on every platform, the
// endpoint appears at its path, a live one is never replaced, a dead one is.
#include "core/packet_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

// True only if the one item became ready; a timeout and an error both give false.
bool Ready(CoreDescriptor s, int16_t events, int timeoutMs = 2000) {
    CoreWaitItem item = {s, events, 0};
    return CoreWait(&item, 1, timeoutMs) == 1;
}

// Receives one packet, waiting for it.
std::vector<uint8_t> Receive(CoreDescriptor s) {
    // Tries at once and waits only on 0, which means nothing has arrived yet. A negative result is
    // not retried; like a timeout, it ends as an empty vector.
    uint8_t buffer[PACKET_SOCKET_MAX_PACKET];
    int32_t n = PacketSocket_receive(s, buffer, sizeof buffer);
    if (n == 0 && Ready(s, CORE_WAIT_IN)) {
        n = PacketSocket_receive(s, buffer, sizeof buffer);
    }
    return n > 0 ? std::vector<uint8_t>(buffer, buffer + n) : std::vector<uint8_t>();
}

class PacketSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.sock");
        // The order matters: the endpoint must be listening before the host connects, and the
        // accept follows only once the listener reports a waiting connection.
        ASSERT_EQ(PacketSocket_listen(path_.c_str(), 4, &listener_, &id_), PACKET_SOCKET_OK);
        ASSERT_TRUE(PacketSocket_isEndpoint(path_.c_str()));
        host_ = PacketSocket_connect(path_.c_str());
        ASSERT_NE(host_, CORE_NO_DESCRIPTOR);
        ASSERT_TRUE(Ready(listener_, CORE_WAIT_IN));
        device_ = PacketSocket_accept(listener_);
        ASSERT_NE(device_, CORE_NO_DESCRIPTOR);
    }
    // The name is withdrawn while the listener is still open, so the path does not name a dead
    // endpoint in between. Tests that close a descriptor early set it to CORE_NO_DESCRIPTOR, so it
    // is not closed twice here.
    void TearDown() override {
        PacketSocket_close(host_);
        PacketSocket_close(device_);
        PacketSocket_unpublish(path_.c_str(), &id_);
        PacketSocket_close(listener_);
    }
    TempDir dir_;
    std::string path_;
    CoreDescriptor listener_ = CORE_NO_DESCRIPTOR;
    CoreDescriptor host_ = CORE_NO_DESCRIPTOR;
    CoreDescriptor device_ = CORE_NO_DESCRIPTOR;
    // Tells the endpoint created at the path from a later one of the same name; unpublishing needs
    // it.
    PacketEndpointId id_{};
};

TEST_F(PacketSocketTest, PacketsArriveWholeAndInOrder) {
    uint8_t none[8];
    // An open connection with nothing to read gives 0 without blocking, unlike the -1 of an ended
    // one.
    EXPECT_EQ(PacketSocket_receive(device_, none, sizeof none), 0);
    for (uint32_t size : {1u, 20u, 65u, 4096u}) {
        std::vector<uint8_t> packet(size);
        for (uint32_t i = 0; i < size; ++i) {
            // The size is part of the pattern, so packets of different sizes start differently and
            // a shifted byte shows.
            packet[i] = static_cast<uint8_t>(i * 7 + size);
        }
        ASSERT_EQ(PacketSocket_send(host_, packet.data(), size), static_cast<int32_t>(size));
        EXPECT_EQ(Receive(device_), packet) << size;
        ASSERT_EQ(PacketSocket_send(device_, packet.data(), size), static_cast<int32_t>(size));
        EXPECT_EQ(Receive(host_), packet) << size;
    }
    // Many at once: each stays a packet of its own.
    std::vector<uint8_t> many(100 * 65);
    for (size_t i = 0; i < many.size(); ++i) {
        // Every byte of a packet holds its index: bytes 0 to 64 are 0, bytes 65 to 129 are 1, and
        // so on.
        many[i] = static_cast<uint8_t>(i / 65);
    }
    int32_t sent = 0;
    while (sent < 100) {
        // The call may take fewer packets than offered. After 60, for example, the next round
        // starts at byte 3900 and offers the remaining 40.
        int32_t n = PacketSocket_sendMany(host_, many.data() + sent * 65, 65, 100 - sent);
        ASSERT_GE(n, 0);
        // Zero means there is no room at the moment, so the loop waits until the socket is
        // writable rather than spinning.
        if (n == 0) {
            ASSERT_TRUE(Ready(host_, CORE_WAIT_OUT));
        }
        sent += n;
    }
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> packet = Receive(device_);
        ASSERT_EQ(packet.size(), 65u) << i;
        // The first and last bytes both carry the index, so a merged, split or reordered packet
        // would be noticed.
        EXPECT_EQ(packet[0], i);
        EXPECT_EQ(packet[64], i);
    }
    // A packet longer than the buffer is cut, the next one is whole.
    uint8_t big[100] = {1};
    uint8_t small[3] = {9, 8, 7};
    ASSERT_EQ(PacketSocket_send(host_, big, sizeof big), 100);
    ASSERT_EQ(PacketSocket_send(host_, small, sizeof small), 3);
    uint8_t cut[10];
    // PacketSocket_receive does not wait, so readiness is awaited before calling it directly.
    ASSERT_TRUE(Ready(device_, CORE_WAIT_IN));
    // The other 90 bytes are dropped with the packet; otherwise the next receive would return them
    // instead of the small one.
    EXPECT_EQ(PacketSocket_receive(device_, cut, sizeof cut), 10);
    EXPECT_EQ(Receive(device_), std::vector<uint8_t>(small, small + 3));
}

TEST_F(PacketSocketTest, TheEndOfThePeerIsSeen) {
    PacketSocket_close(host_);
    host_ = CORE_NO_DESCRIPTOR;
    // A closed peer makes the descriptor readable, so a waiting reader wakes and then learns of
    // the end from -1.
    ASSERT_TRUE(Ready(device_, CORE_WAIT_IN));
    uint8_t buffer[65];
    EXPECT_EQ(PacketSocket_receive(device_, buffer, sizeof buffer), -1);
}

TEST_F(PacketSocketTest, ALiveEndpointIsNeverReplacedADeadOneIs) {
    CoreDescriptor second = CORE_NO_DESCRIPTOR;
    PacketEndpointId secondId{};
    // The first listener still runs, so the path is in use, and the output descriptor stays as it
    // was.
    EXPECT_EQ(PacketSocket_listen(path_.c_str(), 4, &second, &secondId), PACKET_SOCKET_IN_USE);
    EXPECT_EQ(second, CORE_NO_DESCRIPTOR);
    // The listener goes without taking its name along, as when its process dies.
    PacketSocket_close(listener_);
    listener_ = CORE_NO_DESCRIPTOR;
    ASSERT_EQ(PacketSocket_listen(path_.c_str(), 4, &second, &secondId), PACKET_SOCKET_OK);
    // The old name is no longer the old endpoint's to remove.
    PacketSocket_unpublish(path_.c_str(), &id_);
    // The path now belongs to the second endpoint; the first one's id no longer matches, so its
    // removal had no effect.
    EXPECT_TRUE(PacketSocket_isEndpoint(path_.c_str()));
    PacketSocket_unpublish(path_.c_str(), &secondId);
    EXPECT_FALSE(PacketSocket_isEndpoint(path_.c_str()));
    EXPECT_FALSE(PathExists(path_.c_str()));
    PacketSocket_close(second);
    // Both endpoints are gone, so TearDown is left with a blank id instead of the outdated one.
    id_ = PacketEndpointId{};
}

TEST(PacketSocket, SomebodysFileIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("dev.sock");
    ASSERT_TRUE(WriteWholeFile(path, "not an endpoint\n"));
    CoreDescriptor listener = CORE_NO_DESCRIPTOR;
    PacketEndpointId id{};
    // An ordinary file is reported as a bad path, not as an endpoint in use, and its content is
    // checked to be unchanged.
    EXPECT_EQ(PacketSocket_listen(path.c_str(), 4, &listener, &id), PACKET_SOCKET_BAD_PATH);
    EXPECT_EQ(ReadWholeFile(path), "not an endpoint\n");
    EXPECT_FALSE(PacketSocket_isEndpoint(path.c_str()));
    EXPECT_EQ(PacketSocket_connect(path.c_str()), CORE_NO_DESCRIPTOR);
    EXPECT_EQ(PacketSocket_connect(dir.file("absent").c_str()), CORE_NO_DESCRIPTOR);
    EXPECT_EQ(PacketSocket_listen("", 4, &listener, &id), PACKET_SOCKET_BAD_PATH);
    EXPECT_FALSE(PacketSocket_pathFits(""));
    EXPECT_TRUE(PacketSocket_pathFits(path.c_str()));
}

} // namespace
