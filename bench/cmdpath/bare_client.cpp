// The bare client of the command-path benchmark: what a status command does at the least,
// as one statically linked program. It binds its own datagram socket, does five
// request/reply exchanges with the echo server (one of 696 bytes, four of 364, the sizes of
// a status command's exchanges with the manager) and exits 0, or 1 when one fails. The fourth
// request begins with 'v': it is the one for which a manager reads the volume's status from
// the array, and a floor server that stands for the manager makes its array trip for it.
//
//   bench_bare_client SERVER_SOCKET OWN_SOCKET
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool unix_addr(const std::string &path, sockaddr_un *a)
{
    if (path.size() >= sizeof a->sun_path) return false;
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) return 1;
    sockaddr_un srv{}, own{};
    if (!unix_addr(argv[1], &srv) || !unix_addr(argv[2], &own)) return 1;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    ::unlink(own.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) return 1;
    timeval tmo{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof tmo);
    const size_t sizes[] = {696, 364, 364, 364, 364};
    std::vector<char> out(696, 'q'), in(1024);
    int rc = 0;
    for (int i = 0; i < 5; i++) {
        const size_t n = sizes[i];
        out[0] = i == 3 ? 'v' : 'q';
        if (::sendto(fd, out.data(), n, 0, reinterpret_cast<sockaddr *>(&srv), sizeof srv) !=
                static_cast<ssize_t>(n) ||
            ::recv(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(n)) {
            rc = 1;
            break;
        }
    }
    ::close(fd);
    ::unlink(own.sun_path);
    return rc;
}
