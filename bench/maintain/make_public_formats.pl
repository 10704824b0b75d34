#!/usr/bin/perl
# Writes the free public text formats with N IPv4 ranges each (default one
# million) for the import benchmark, in DIRECTORY:
#   delegated.txt   the registries' delegated statistics (counts of 256, and
#                   of 200 on every seventh row: no CIDR block)
#   lite-city.csv   CSV of integer ranges, country, region and city
#   dbip-city.csv   CSV of dotted ranges, continent, country, region, city
#   ip2asn.tsv      the IP-to-ASN table
# Ranges of 256 addresses from 1.0.0.0 on, neighbours always different;
# about 100,000 distinct cities and AS descriptions.
# usage: make_public_formats.pl DIRECTORY [N]
use strict;
use warnings;

my ( $dir, $count ) = @ARGV;
die "usage: make_public_formats.pl DIRECTORY [N]\n" unless defined $dir;
$count //= 1_000_000;
mkdir $dir unless -d $dir;

my @countries = (
    [ 'CN', 'China', 'AS' ], [ 'US', 'United States of America', 'NA' ], [ 'JP', 'Japan', 'AS' ],
    [ 'DE', 'Germany', 'EU' ], [ 'FR', 'France', 'EU' ], [ 'GB', 'United Kingdom', 'EU' ],
    [ 'KR', 'Korea (Republic of)', 'AS' ], [ 'BR', 'Brazil', 'SA' ], [ 'IN', 'India', 'AS' ],
    [ 'RU', 'Russian Federation', 'EU' ], [ 'AU', 'Australia', 'OC' ], [ 'CA', 'Canada', 'NA' ],
);
my $distinct = 100_003;    # prime: neighbours never share a city

sub dotted { my $a = shift; return join '.', ( $a >> 24 ) & 255, ( $a >> 16 ) & 255, ( $a >> 8 ) & 255, $a & 255 }

my %out;
for my $name (qw(delegated.txt lite-city.csv dbip-city.csv ip2asn.tsv)) {
    open $out{$name}, '>:raw', "$dir/$name.tmp" or die "cannot write $dir/$name.tmp: $!\n";
}
print { $out{'delegated.txt'} } "2|benchnic|20240101|$count|19830613|20240101|+0000\n",
  "benchnic|*|ipv4|*|$count|summary\n";
for my $n ( 0 .. $count - 1 ) {
    my $start = 0x01000000 + $n * 256;
    my $size  = $n % 7 == 6 ? 200 : 256;
    my $end   = $start + $size - 1;
    my $i     = $n % $distinct;
    my $c     = $countries[ $i % @countries ];
    my $s     = int( $i / @countries ) % 40;
    my ( $from, $to ) = ( dotted($start), dotted($end) );
    print { $out{'delegated.txt'} } "benchnic|$c->[0]|ipv4|$from|$size|20110101|allocated\n";
    print { $out{'lite-city.csv'} } qq{"$start","$end","$c->[0]","$c->[1]","Province $s","City $i"\r\n};
    print { $out{'dbip-city.csv'} } "$from,$to,$c->[2],$c->[0],Province $s,City $i,1.5,-2.25\n";
    print { $out{'ip2asn.tsv'} } "$from\t$to\t" . ( 64512 + $i % 1000 ) . "\t$c->[0]\tNETWORK-$i\n";
}
for my $name ( keys %out ) {
    close $out{$name} or die "cannot write $dir/$name.tmp: $!\n";
    rename "$dir/$name.tmp", "$dir/$name" or die "cannot rename to $dir/$name: $!\n";
}
