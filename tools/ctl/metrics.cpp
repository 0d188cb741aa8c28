/*
 * Turns the hub's two JSON answers into one Prometheus text. metricsText picks the values by name
 * and joins the families in a fixed order; counter and byCause shape the plain and the labelled
 * counters, and clientFamilies adds the gauges about clients. Each family's text comes from
 * familyText. A missing or mistyped value throws out of metricsText, so a caller gets the whole
 * text or none.
 */
#include "tools/ctl/metrics.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ctl/exposition.h"

namespace {

// at throws when the name is missing and get throws when the value is no number; nothing is
// replaced by 0, which would look like a counter that started again.
std::uint64_t count(const nlohmann::json& object, const char* name) { return object.at(name).get<std::uint64_t>(); }

std::string counter(const char* name, const char* help, std::uint64_t value) {
    // The empty label list makes a sample without braces: the name, a space and the value.
    return familyText(name, "counter", help, {{{}, value}});
}

// One counter family whose samples a cause label tells apart: the cause's name, the answer's field.
std::string byCause(const char* name, const char* help, const nlohmann::json& causes,
                    const std::vector<std::pair<const char*, const char*>>& names) {
    std::vector<Sample> samples;
    // The first of each pair becomes the label's value and the second is looked up in the answer:
    // senderNotListed is shown as cause="sender_not_listed".
    for (const auto& [cause, field] : names) samples.push_back({{{"cause", cause}}, count(causes, field)});
    return familyText(name, "counter", help, samples);
}

// The number of clients comes from the status and the info samples from the list. These are
// separate answers, so the two can differ when a client comes or goes in between. With an empty
// list the info family still has its help and type lines.
std::string clientFamilies(const nlohmann::json& status, const nlohmann::json& clients) {
    std::vector<Sample> info;
    for (const nlohmann::json& client : clients) {
        // The labels carry the information and the value is always 1: a client on port 50000 gives
        // port="50000".
        info.push_back({{{"port", std::to_string(count(client, "port"))}, {"address", client.at("address").get<std::string>()}}, 1});
    }
    return familyText("kelbrin_clients", "gauge", "Clients the hub serves now.", {{{}, count(status, "clients")}}) +
           familyText("kelbrin_client_info", "gauge", "One sample for each client the hub serves, by its port and address.",
                      info);
}

}  // namespace

std::string metricsText(const nlohmann::json& status, const nlohmann::json& clients) {
    const nlohmann::json& counters = status.at("counters");
    // byCause serves the drops and the heartbeats, whose causes lie in objects of their own. The
    // two causes of forgotten clients lie directly among the counters, so that family is put
    // together by hand.
    return familyText("kelbrin_build_info", "gauge", "The hub's version, in its label; always 1.",
                      {{{{"version", status.at("version").get<std::string>()}}, 1}}) +
           familyText("kelbrin_uptime_seconds", "gauge", "Seconds since the hub's process started.",
                      {{{}, count(status, "uptimeSeconds")}}) +
           counter("kelbrin_datagrams_received_total", "Datagrams the hub received.", count(counters, "datagramsReceived")) +
           counter("kelbrin_messages_relayed_total", "Messages the hub relayed to its clients.",
                   count(counters, "messagesRelayed")) +
           byCause("kelbrin_datagrams_dropped_total", "Datagrams the hub dropped unrelayed, by the cause.",
                   counters.at("datagramsDropped"),
                   {{"oversized", "oversized"}, {"unreadable", "unreadable"}, {"sender_not_listed", "senderNotListed"}}) +
           counter("kelbrin_copies_sent_total", "Copies of messages sent to clients.", count(counters, "copiesSent")) +
           counter("kelbrin_copies_failed_total", "Copies of messages the system refused to send.",
                   count(counters, "copiesFailed")) +
           counter("kelbrin_clients_learned_total", "Clients the hub learned from their heartbeats.",
                   count(counters, "clientsLearned")) +
           familyText("kelbrin_clients_forgotten_total", "counter", "Clients the hub stopped serving, by the cause.",
                      {{{{"cause", "expired"}}, count(counters, "clientsExpired")},
                       {{{"cause", "copy_failed"}}, count(counters, "clientsDropped")}}) +
           byCause("kelbrin_heartbeats_not_learned_total", "Heartbeats the hub learned no client from, by the cause.",
                   counters.at("heartbeatsNotLearned"),
                   {{"remote_ip_not_local", "remoteIpNotLocal"}, {"sender_not_local", "senderNotLocal"},
                    {"hubs_own_port", "hubsOwnPort"}}) +
           counter("kelbrin_error_reports_ignored_total", "Error reports of the network the hub ignored.",
                   count(counters, "errorReportsIgnored")) +
           counter("kelbrin_reconnections_total", "Times the hub opened its sockets again.", count(counters, "reconnections")) +
           clientFamilies(status, clients);
}
