#!/usr/bin/perl
# Writes a MaxMind DB file of a flat layout (codes and names, no maps of
# names) with N IPv4 networks (default one million), for the benchmark of
# `import --country-from`: /24 networks from 1.0.0.0 on, each with one of
# about 100,000 records, neighbours always different.
# usage: make_flat_mmdb.pl OUTPUT [N]
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ( $output, $count ) = @ARGV;
die "usage: make_flat_mmdb.pl OUTPUT [N]\n" unless defined $output;
$count //= 1_000_000;

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 4,
    record_size              => 28,
    database_type            => 'Flat-City',
    languages                => ['en'],
    description              => { en => 'JorvIP benchmark data' },
    remove_reserved_networks => 0,
    map_key_type_callback    => sub { 'utf8_string' },
);
my @codes    = qw(CN US JP DE FR GB KR BR IN RU AU CA);
my $distinct = 100_003;
my @records  = map {
    { country_code => $codes[ $_ % @codes ], state1 => 'Province ' . ( int( $_ / @codes ) % 40 ), city => "City $_" }
} 0 .. $distinct - 1;
for my $n ( 0 .. $count - 1 ) {
    my $base = 0x01000000 + $n * 256;
    my $ip = join '.', ( $base >> 24 ) & 255, ( $base >> 16 ) & 255, ( $base >> 8 ) & 255, 0;
    $tree->insert_network( "$ip/24", $records[ $n % $distinct ] );
}
open my $out, '>:raw', "$output.tmp" or die "cannot write $output.tmp: $!\n";
$tree->write_tree($out);
close $out or die "cannot write $output.tmp: $!\n";
rename "$output.tmp", $output or die "cannot rename to $output: $!\n";
