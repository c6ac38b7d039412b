// A small HTTPS server for the update tests and benchmarks: listens on 127.0.0.1 on a port the
// system picks, answers GET requests from a table of paths, one connection at a time, and logs
// the paths it was asked for; a response can stall part way. The certificate is made at test
// time (make_test_certificate) and handed to curl through CURL_CA_BUNDLE.
//
// The accept loop runs on its own thread and ends when the server goes; every socket has a
// 10-second time-out, so a stuck client cannot hold the test.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_command_runner.h"

namespace dz::test {

struct TlsCertificate {
    std::string certificate;  // PEM, also the CA bundle curl trusts
    std::string key;
    bool ok = false;
};

// A self-signed certificate for 127.0.0.1, made with the openssl command in `folder`.
inline TlsCertificate make_test_certificate(const std::filesystem::path& folder) {
    TlsCertificate made{(folder / "cert.pem").string(), (folder / "key.pem").string(), false};
    PosixCommandRunner runner;
    auto ran = runner.run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", made.key, "-out", made.certificate, "-days", "2", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    made.ok = ran.ok() && ran->exit_code == 0;
    return made;
}

class TlsTestServer {
public:
    struct Response {
        int status = 200;
        std::string reason = "OK";
        std::vector<std::pair<std::string, std::string>> headers;
        std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
        bool send_length = true;  // false: no Content-Length, the body ends with the connection
        // Bytes of the body sent before the server stalls: it then sends nothing more until it
        // goes (a download that hangs).
        std::size_t stall_after = std::string::npos;
    };

    explicit TlsTestServer(const TlsCertificate& certificate) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ ||
            SSL_CTX_use_certificate_chain_file(context_, certificate.certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~TlsTestServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        if (context_) SSL_CTX_free(context_);
    }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    bool ok() const { return port_ != 0; }
    int port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

    void serve(const std::string& path, Response response) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }
    void serve(const std::string& path, std::string body) {
        Response response;
        response.body = std::make_shared<const std::string>(std::move(body));
        serve(path, std::move(response));
    }
    // The body bytes written to clients so far.
    std::size_t body_bytes_sent() const { return body_bytes_sent_; }
    // The paths asked for, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            timeval limit{10, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        SSL* ssl = SSL_new(context_);
        if (!ssl) return;
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
                const int count = SSL_read(ssl, buffer, sizeof buffer);
                if (count <= 0) break;
                head.append(buffer, static_cast<std::size_t>(count));
            }
            respond(ssl, request_path(head));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    static std::string request_path(const std::string& head) {
        const std::size_t first = head.find(' ');
        if (first == std::string::npos) return {};
        const std::size_t second = head.find(' ', first + 1);
        return head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }

    void respond(SSL* ssl, const std::string& path) {
        Response response;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
            if (auto found = routes_.find(path); found != routes_.end()) {
                response = found->second;
            } else {
                response.status = 404;
                response.reason = "Not Found";
                response.body = std::make_shared<const std::string>("not found\n");
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        if (response.send_length) head += "Content-Length: " + std::to_string(response.body->size()) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!write_all(ssl, head.data(), head.size())) return;
        const std::size_t sent = std::min(response.body->size(), response.stall_after);
        if (!write_all(ssl, response.body->data(), sent, &body_bytes_sent_)) return;
        if (sent < response.body->size())
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    static bool write_all(SSL* ssl, const char* data, std::size_t size, std::atomic<std::size_t>* count = nullptr) {
        while (size > 0) {
            const int piece = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            const int written = SSL_write(ssl, data, piece);
            if (written <= 0) return false;
            if (count) *count += static_cast<std::size_t>(written);
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> body_bytes_sent_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::vector<std::string> requests_;
};

}  // namespace dz::test
