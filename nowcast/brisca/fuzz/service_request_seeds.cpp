// Writes the seed corpus of the request fuzzer into the given directory.

#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string post =
        "POST /plenk-nowcast/api/v2/mvf/?a=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nCDF\x01\x00";
    // The leading byte selects the endpoint table, 0 to 3. It is built with the count constructor
    // because a literal starting with a zero byte would convert to an empty string.
    const std::vector<std::string> seeds = {
        std::string(1, '\0') + post,
        std::string(1, '\1') + "POST /echo HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc" + post,
        std::string(1, '\2') + "GET /x?y HTTP/1.1\r\nConnection: close\r\n\r\n",
        std::string(1, '\3') + "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        std::string(1, '\0') + "POST ?q HTTP/1.1\r\nContent-Length: 0\r\n\r\nDELETE /a HTTP/1.1\r\n\r\n",
    };
    // Gives seed0 to seed4 in a directory that must already exist; binary mode keeps the CRLF
    // pairs as written.
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i), std::ios::binary);
        out << seeds[i];
    }
    return 0;
}
