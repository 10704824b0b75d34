#!/usr/bin/perl
# Writes a MaxMind DB file from a readable JSON table, for the import tests
# and benchmarks:
#   {"ip_version": 4 or 6, "database_type": "...", "build_epoch": N,
#    "alias_ipv6_to_ipv4": 0 or 1,
#    "networks": [["1.0.0.0/24", {record}], ["1.0.1.0", "1.0.1.9", {record}], ...]}
# usage: write_mmdb.pl TABLE.json OUTPUT.mmdb
use strict;
use warnings;
use JSON::PP;
use MaxMind::DB::Writer::Tree;

my ($table_path, $output) = @ARGV;
die "usage: write_mmdb.pl TABLE.json OUTPUT.mmdb\n" unless defined $output;

open my $in, '<:raw', $table_path or die "cannot read $table_path: $!\n";
my $table = JSON::PP->new->utf8->decode(do { local $/; <$in> });
close $in;

my %types = (
    names                          => 'map',
    city                           => 'map',
    continent                      => 'map',
    country                        => 'map',
    registered_country             => 'map',
    represented_country            => 'map',
    location                       => 'map',
    postal                         => 'map',
    traits                         => 'map',
    subdivisions                   => [ 'array', 'map' ],
    geoname_id                     => 'uint32',
    autonomous_system_number       => 'uint32',
    accuracy_radius                => 'uint16',
    latitude                       => 'double',
    longitude                      => 'double',
    is_in_european_union           => 'boolean',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => $table->{ip_version} // 4,
    record_size              => $table->{record_size} // 28,
    database_type            => $table->{database_type} // 'Test-City',
    languages                => [ 'en', 'zh-CN' ],
    description              => { en => 'JorvIP test data' },
    alias_ipv6_to_ipv4       => $table->{alias_ipv6_to_ipv4} // 0,
    remove_reserved_networks => 0,
    map_key_type_callback    => sub { $types{ $_[0] } // 'utf8_string' },
);
$tree->_set_build_epoch($table->{build_epoch}) if defined $table->{build_epoch};

for my $n (@{ $table->{networks} }) {
    if (@$n == 3) {
        $tree->insert_range($n->[0], $n->[1], $n->[2]);
    } else {
        $tree->insert_network($n->[0], $n->[1]);
    }
}

open my $out, '>:raw', $output or die "cannot write $output: $!\n";
$tree->write_tree($out);
close $out or die "cannot write $output: $!\n";
