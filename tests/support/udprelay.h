// A UDP relay between two managers on loopback, for the end-to-end tests of datagrams lost,
// duplicated or delayed between the managers' processes. It runs on a thread of the test.
//
// Each manager's paired address is one of the relay's two faces: manager A reaches B at
// face(B), and B reaches A at face(A). What A sends to face(B) goes on to B from face(A),
// and what B sends to face(A) goes on to A from face(B), so each manager receives from the
// address it has configured for the other (the managers check the kernel's source address
// against their allow list and the group's paired address) and its answers come back
// through the relay. The sender address in each header forwarded is rewritten to the face it
// is sent from, since a manager drops a datagram whose header names another sender than the
// kernel's.
//
// One leg per direction: LEG_AB carries what A sends (requests to B and A's answers to B's
// requests), LEG_BA what B sends. Rules pick datagrams by leg and message type and drop
// them, send them twice, hold them back for a while, or let them pass and send a late copy
// after a while; counts say what passed. A datagram can be held until the test releases it,
// so a test can let a copy go exactly after something has happened (a manager started
// again, say).
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class udp_relay {
  public:
    static constexpr int LEG_AB = 0; // from A to B
    static constexpr int LEG_BA = 1; // from B to A
    static constexpr int ANY = -1;   // any leg, or any type

    enum class act { drop, twice, hold, late };
    struct rule {
        int leg = ANY;
        int32_t type = ANY; // the header's type word
        int nth = 0;        // the nth datagram (from 1) that matches the rule; 0: every one
        act what = act::drop;
        // act::hold: how long it is held back (host time); HOLD_TO_NEXT: until the next
        // datagram of its leg and type has gone on (a retry overtakes it); HOLD_TO_RELEASE:
        // until release(). act::late: the datagram goes on, and its copy is held so.
        int hold_ms = 0;
        // Also the 32-bit word at this byte offset of the datagram (none when negative), in
        // the sender's byte order: a remote command's sub-command at 88, say.
        int at = -1;
        int32_t word = 0;
    };
    static constexpr int HOLD_TO_NEXT = -1;
    static constexpr int HOLD_TO_RELEASE = -2;

    // Managers A and B listen on 127.0.0.1 at the ports given. Opens both faces on free
    // loopback ports and starts the thread.
    udp_relay(uint16_t port_a, uint16_t port_b);
    ~udp_relay();
    udp_relay(const udp_relay &) = delete;
    udp_relay &operator=(const udp_relay &) = delete;

    // The port at which the other manager reaches A (side 0) or B (side 1).
    uint16_t face_a() const { return face_[0].port; }
    uint16_t face_b() const { return face_[1].port; }
    // A second address of B, as a host with two interfaces has: what A sends there goes on to
    // B from face(A) as well (unless second_source), so B hears one sender whichever address A
    // used, and B's
    // answers go back to A from the face that A last sent to.
    uint16_t face_b2() const { return face_[2].port; }
    // A second source face of A, as a manager whose own address is none has: the kernel sends
    // each datagram from the address of its path. With it on, what A sends to face_b2() goes
    // on to B from face_a2(), so B hears A from another address whenever A uses B's second
    // one, and B's answers to face_a2() go back to A from face_b2(). Off by default.
    uint16_t face_a2() const { return face_[3].port; }
    void second_source(bool on);

    // Adds a rule; the first rule that matches a datagram decides. clear() lets all pass.
    void add(const rule &r);
    void clear();

    // Datagrams of the leg and type (ANY for all) that reached the relay, and of those how
    // many went on (a datagram sent twice counts twice), were dropped or are held still.
    int seen(int leg, int32_t type = ANY) const;
    int delivered(int leg, int32_t type = ANY) const;
    int dropped(int leg, int32_t type = ANY) const;
    int held() const;
    int held(int leg, int32_t type) const;
    // Sends on every datagram held until release(), in the order they came.
    void release();
    // Waits (host time) until pred() holds; false after ms.
    template <typename P> static bool wait_until(P pred, int ms);

  private:
    struct face {
        int fd = -1;
        uint16_t port = 0;
    };
    struct record {
        int leg;
        int32_t type;
        int delivered = 0;
        bool dropped = false;
    };
    struct pending {
        int64_t due_us;
        int leg;
        size_t rec;
        std::vector<uint8_t> bytes;
        int from_face; // the face it goes on from
    };
    struct rule_state {
        rule r;
        int matched = 0;
    };

    void run();
    void take(int leg, int in_face);
    void forward(int from_face, int leg, const std::vector<uint8_t> &bytes);
    int count(int leg, int32_t type, int what) const;

    face face_[4];  // A's, B's, B's second, A's second
    int b_face_ = 1; // the face of B that A last sent to
    bool second_source_ = false;
    uint16_t mgr_port_[2];
    int wake_[2] = {-1, -1};
    mutable std::mutex mu_;
    std::vector<rule_state> rules_;
    std::vector<record> log_;
    std::vector<pending> held_;
    bool stop_ = false;
    std::thread thread_;
};

template <typename P> bool udp_relay::wait_until(P pred, int ms)
{
    for (int waited = 0;; waited += 2) {
        if (pred()) return true;
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
