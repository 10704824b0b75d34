#!/usr/bin/perl
# Writes a MaxMind DB file from a readable JSON table, for the import tests
# and benchmarks:
#   {"ip_version": 4 or 6, "database_type": "...", "build_epoch": N,
#    "alias_ipv6_to_ipv4": 0 or 1,
#    "networks": [["1.0.0.0/24", {record}], ["1.0.1.0", "1.0.1.9", {record}], ...]}
# In a record, {"$fan_out": [LEVELS, WIDTH]} stands for LEVELS levels of
# arrays of WIDTH elements that are one and the same array of the level
# below, ending in "leaf": the writer stores each level once and points to
# it, so that a file of a few hundred bytes holds WIDTH**LEVELS values.
# usage: write_mmdb.pl TABLE.json OUTPUT.mmdb
use strict;
use warnings;
use JSON::PP;
use MaxMind::DB::Writer::Tree;
use MaxMind::DB::Writer::Serializer;

# Deeply nested test records recurse as deep in the writer; that is meant.
$SIG{__WARN__} = sub { warn @_ unless $_[0] =~ /^Deep recursion/ };

# Arrays of arrays: the writer takes one member type per array; a member
# type may here be an array type itself.
{
    no warnings 'redefine';
    *MaxMind::DB::Writer::Serializer::_encode_array = sub {
        my ( $self, $array, $value_type ) = @_;
        die 'No value type for array!' unless defined $value_type;
        my ( $type, $member ) = ref $value_type ? @{$value_type} : ($value_type);
        $self->_write_encoded_data( $self->_control_bytes( 11, scalar @{$array} ) );
        $self->store_data( $type, $_, $member ) for @{$array};
    };
}

sub fan_out {
    my ( $levels, $width ) = @_;
    my $x = 'leaf';
    for ( 1 .. $levels ) {
        my $inner = $x;
        $x = [ ($inner) x $width ];
    }
    return $x;
}

sub expand {
    my $v = shift;
    if ( ref $v eq 'HASH' ) {
        return fan_out( @{ $v->{'$fan_out'} } ) if exists $v->{'$fan_out'};
        return { map { $_ => expand( $v->{$_} ) } keys %{$v} };
    }
    return [ map { expand($_) } @{$v} ] if ref $v eq 'ARRAY';
    return $v;
}

# The type of a value that the table below does not name: strings, maps,
# and arrays of their first element's type.
sub type_of {
    my $v = shift;
    return 'map' if ref $v eq 'HASH';
    return [ 'array', type_of( $v->[0] ) ] if ref $v eq 'ARRAY';
    return 'utf8_string';
}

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
    map_key_type_callback    => sub {
        my ( $key, $value ) = @_;
        my $type = $types{$key};
        # A flat layout's "city" is a string, not a map of names.
        return type_of($value) if !defined $type || ( !ref $value && ( ref $type || $type eq 'map' ) );
        return $type;
    },
);
$tree->_set_build_epoch($table->{build_epoch}) if defined $table->{build_epoch};

for my $n (@{ $table->{networks} }) {
    if (@$n == 3) {
        $tree->insert_range($n->[0], $n->[1], expand($n->[2]));
    } else {
        $tree->insert_network($n->[0], expand($n->[1]));
    }
}

open my $out, '>:raw', $output or die "cannot write $output: $!\n";
$tree->write_tree($out);
close $out or die "cannot write $output: $!\n";
