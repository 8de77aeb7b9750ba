// A GitHub-like OAuth provider on loopback for the tests: one client ("client-id" with
// "client-secret"), one account, one code at a time; the link of the page a sign-in ends on; and a
// free loopback port for a server whose public address must be known before it starts.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace talvex::testing {

class ProviderStandIn {
 public:
  ProviderStandIn() {
    server_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      authorize_queries.push_back(req.params);
      // The state is base64url text: nothing in it needs escaping.
      res.set_redirect(req.get_param_value("redirect_uri") +
                           "?code=provider-code&state=" + req.get_param_value("state"),
                       302);
    });
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      token_bodies.push_back(req.body);
      if (req.get_param_value("client_secret") != "client-secret" ||
          req.get_param_value("code") != "provider-code" ||
          req.get_param_value("client_id") != "client-id" ||
          req.get_param_value("grant_type") != "authorization_code") {
        res.status = 400;
        res.set_content(R"({"error":"bad_verification_code"})", "application/json");
        return;
      }
      res.set_content(R"({"access_token":"provider-token","token_type":"bearer"})",
                      "application/json");
    });
    server_.Get("/user", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer provider-token") {
        res.status = 401;
        return;
      }
      res.set_content(
          DumpJson(Json{{"id", 4242}, {"login", "annhub"}, {"name", name}, {"email", nullptr}}),
          "application/json");
    });
    server_.Get("/emails", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(DumpJson(Json::array(
                          {{{"email", "other@example.com"}, {"primary", false}, {"verified", true}},
                           {{"email", email}, {"primary", true}, {"verified", verified}}})),
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ProviderStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::string email = "Ann@Example.com";
  bool verified = true;
  Json name = "Ann Hub";
  std::vector<std::multimap<std::string, std::string>> authorize_queries;
  std::vector<std::string> token_bodies;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The talvex:// link of the page a finished sign-in ends on (its "Open Talvex" button), with the
// page's character references read back; empty when the page holds none.
inline std::string ReturnLink(const std::string& page) {
  const std::string start = "href=\"talvex://";
  const auto at = page.find(start);
  if (at == std::string::npos) return {};
  const auto begin = at + 6;
  std::string link = page.substr(begin, page.find('"', begin) - begin);
  for (std::size_t amp = link.find("&amp;"); amp != std::string::npos;
       amp = link.find("&amp;", amp + 1))
    link.replace(amp, 5, "&");
  return link;
}

// A port that was free a moment ago: the server's public address must be known before it starts.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

}  // namespace talvex::testing
