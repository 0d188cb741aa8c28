// Reading a received heartbeat and building the text of a composed one, with the heap
// allocations each needs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "xpl/xplMsg.h"

namespace {

std::atomic<std::size_t> allocationCount{0};

// The heartbeat as it arrives from a client that ends its lines with CR LF: 137 bytes.
constexpr char receivedHeartbeat[] =
    "xpl-stat\r\n{\r\nhop=1\r\nsource=ZORBO-gauge.attic\r\ntarget=*\r\n}\r\nhbeat.app\r\n{\r\n"
    "interval=5\r\nport=50000\r\nremote-ip=192.168.0.10\r\nversion=1.0\r\n}\r\n";
static_assert(sizeof receivedHeartbeat - 1 == 137);

double perIteration(std::size_t count, const benchmark::State& state) {
    return static_cast<double>(count) / static_cast<double>(state.iterations());
}

// Reads text over and over; the reader allocates the message and one block, however much
// the text holds.
void parse(benchmark::State& state, const char* text, std::size_t length) {
    const std::size_t before = allocationCount.load();
    for (auto _ : state) {
        xpl::xplMsg* message = xpl::xplMsg::parse(text);
        if (message == nullptr) {
            state.SkipWithError("the text was refused");
            break;
        }
        benchmark::DoNotOptimize(message);
        message->release();
    }
    state.counters["allocs/op"] = perIteration(allocationCount.load() - before, state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}

void parseHeartbeat(benchmark::State& state) {
    parse(state, receivedHeartbeat, sizeof receivedHeartbeat - 1);
}
BENCHMARK(parseHeartbeat);

// Forty items, one of them on two lines, and a value of 302 characters read as three pieces.
void parseManyItems(benchmark::State& state) {
    std::string text = "xpl-cmnd\r\n{\r\nhop=1\r\nsource=acme-lamp.hall\r\ntarget=*\r\n}\r\n"
                       "control.basic\r\n{\r\n";
    for (int item = 0; item < 40; ++item) {
        text += "name" + std::to_string(item) + "=value " + std::to_string(item) + "\r\n";
    }
    text += "list=" + std::string(100, 'a') + "," + std::string(100, 'b') + "," + std::string(100, 'c') + "\r\n";
    text += "name7=again\r\n}\r\n";
    parse(state, text.c_str(), text.size());
}
BENCHMARK(parseManyItems);

void buildHeartbeatText(benchmark::State& state) {
    xpl::xplMsg* message = xpl::xplMsg::create("xpl-stat", "zorbo-gauge.attic", "*", "hbeat", "app");
    message->addValue("interval", "5", ',');
    message->addValue("port", "50000", ',');
    message->addValue("remote-ip", "192.168.0.10", ',');
    message->addValue("version", "1.0", ',');
    const std::size_t before = allocationCount.load();
    for (auto _ : state) {
        // Changing the message drops its text, so every getText builds it anew.
        message->setHop(1);
        const char* text = nullptr;
        benchmark::DoNotOptimize(message->getText(&text));
        benchmark::DoNotOptimize(text);
    }
    state.counters["allocs/op"] = perIteration(allocationCount.load() - before, state);
    message->release();
}
BENCHMARK(buildHeartbeatText);

}  // namespace

// Every heap allocation of the program passes here and is counted. The operators stay out of
// line so that the compiler does not pair an inlined malloc with a delete and warn.
__attribute__((noinline)) void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* memory) noexcept {
    std::free(memory);
}

__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
