// The lookup service's endpoints on cpp-httplib instead of Boost.Beast: the
// prototype the HTTP library was chosen against (bench/service/serve_bench.sh
// with HTTPLIB_THREADS=N runs it in the service's place).
//
// usage: jorvip-httplib-prototype DATABASE PORT THREADS
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "service/endpoints.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: jorvip-httplib-prototype DATABASE PORT THREADS\n", stderr);
        return 2;
    }
    jorvip::LoadFailure failure;
    auto db = jorvip::LoadedDatabase::Open(argv[1], failure);
    if (!db) {
        std::fprintf(stderr, "%s\n", failure.Message.c_str());
        return 1;
    }
    jorvip::ReloadableDatabase database(db);
    jorvip::service::Endpoints endpoints(database, jorvip::service::ServiceOptions{});
    const int threads = std::atoi(argv[3]);
    httplib::Server server;
    // The server takes ownership of the pool and deletes it.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    auto answer = [&](jorvip::service::Method method) {
        // method is copied because the parameter is gone once answer returns.
        return [&endpoints, method](const httplib::Request& request, httplib::Response& response) {
            jorvip::service::Reply reply = endpoints.Answer(method, request.target);
            if (reply.FromBody) reply.Body = jorvip::service::AnswerWhole(*reply.FromBody, request.body);
            response.status = static_cast<int>(reply.Status);
            for (const auto& [name, value] : reply.Headers) response.set_header(name, value);
            response.set_content(reply.Body, reply.ContentType);
        };
    };
    server.Get(".*", answer(jorvip::service::Method::Get));
    server.Post(".*", answer(jorvip::service::Method::Post));
    return server.listen("127.0.0.1", std::atoi(argv[2])) ? 0 : 1;
}
