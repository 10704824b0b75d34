#!/usr/bin/perl
# Writes a City-layout MaxMind DB file with N IPv4 networks (default one
# million) for the import benchmark: /24 networks from 1.0.0.0 on, each with
# one of about 100,000 city records, neighbours always different.
# usage: make_city_mmdb.pl OUTPUT [N]
use strict;
use warnings;
use utf8;
use MaxMind::DB::Writer::Tree;

my ($output, $count) = @ARGV;
die "usage: make_city_mmdb.pl OUTPUT [N]\n" unless defined $output;
$count //= 1_000_000;

my %types = (
    names => 'map', city => 'map', continent => 'map', country => 'map', registered_country => 'map',
    location => 'map', postal => 'map', subdivisions => [ 'array', 'map' ],
    geoname_id => 'uint32', accuracy_radius => 'uint16', latitude => 'double', longitude => 'double',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 28,
    database_type            => 'GeoLite2-City',
    languages                => [ 'en', 'zh-CN' ],
    description              => { en => 'JorvIP benchmark data' },
    alias_ipv6_to_ipv4       => 1,
    remove_reserved_networks => 0,
    map_key_type_callback    => sub { $types{ $_[0] } // 'utf8_string' },
);

my @countries = (
    [ 'CN', 'China', '中国' ], [ 'US', 'United States', '美国' ], [ 'JP', 'Japan', '日本' ],
    [ 'DE', 'Germany', '德国' ], [ 'FR', 'France', '法国' ], [ 'GB', 'United Kingdom', '英国' ],
    [ 'KR', 'South Korea', '韩国' ], [ 'BR', 'Brazil', '巴西' ], [ 'IN', 'India', '印度' ],
    [ 'RU', 'Russia', '俄罗斯' ], [ 'AU', 'Australia', '澳大利亚' ], [ 'CA', 'Canada', '加拿大' ],
);
my $distinct = 100_003;  # prime: neighbours never share a record
my @records;
for my $i (0 .. $distinct - 1) {
    my $c = $countries[ $i % @countries ];
    my $s = int($i / @countries) % 40;
    my %record = (
        continent          => { code => 'AS', geoname_id => 6255147, names => { en => 'Asia', 'zh-CN' => '亚洲' } },
        country            => { iso_code => $c->[0], geoname_id => 1000 + $i % @countries,
                                names => { en => $c->[1], 'zh-CN' => $c->[2], de => $c->[1] } },
        registered_country => { iso_code => $c->[0], names => { en => $c->[1], 'zh-CN' => $c->[2] } },
        subdivisions       => [ { iso_code => "S$s", names => { en => "Province $s", 'zh-CN' => "第${s}省" } } ],
        city               => { geoname_id => 2000000 + $i,
                                names => { en => "City $i", ($i % 3 ? ('zh-CN' => "城市$i") : ()) } },
        location           => { latitude => ($i % 180) - 90 + 0.5, longitude => ($i % 360) - 180 + 0.25,
                                accuracy_radius => 100, time_zone => 'Asia/Shanghai' },
        postal             => { code => sprintf('%06d', $i) },
    );
    push @records, \%record;
}

for my $n (0 .. $count - 1) {
    my $base = 0x01000000 + $n * 256;
    my $ip = join '.', ($base >> 24) & 255, ($base >> 16) & 255, ($base >> 8) & 255, 0;
    $tree->insert_network("$ip/24", $records[ $n % $distinct ]);
}

open my $out, '>:raw', "$output.tmp" or die "cannot write $output.tmp: $!\n";
$tree->write_tree($out);
close $out or die "cannot write $output.tmp: $!\n";
rename "$output.tmp", $output or die "cannot rename to $output: $!\n";
