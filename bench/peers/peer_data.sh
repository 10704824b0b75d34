# Sourced by the side-by-side benchmarks, with BUILD set: defines bin, db
# and data, and writes the peer's database, the ranges the sample database
# is made from as a MaxMind DB, when it is missing or older than its source.
bin="$BUILD/bin"
db="$bin/Ovelt.DAT"
data="$BUILD/bench-data"
mkdir -p "$data"
if [ ! -s "$data/tor.mmdb" ] || [ /usr/share/tor/geoip -nt "$data/tor.mmdb" ]; then
  echo "Writing $data/tor.mmdb from /usr/share/tor/geoip ..."
  perl bench/peers/make_peer_mmdb.pl /usr/share/tor/geoip "$data/tor.mmdb"
fi
